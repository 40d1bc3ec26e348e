/*
 * Translates between the assistant's chat messages and three styles of streaming chat API. For a
 * request, api_style picks the style, and the endpoint, headers and body are then built for it;
 * for the answer, parse_stream_event turns each event of that same style into a StreamDelta, while
 * read_usage gathers token counts across events. Incoming messages are read strictly and throw on
 * a wrong shape, whereas service events are read leniently: absent or mistyped members simply
 * leave fields unset.
 */
#include "ai/api_style.hpp"

#include <strings.h>

namespace velkor::ai {
namespace {

// Null for a non-object as well as for a missing key, so callers can probe events of unknown
// shape. A member whose value is JSON null still gives a pointer. The pointer refers into v and
// must not outlive it.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Whole numbers written without sign, fraction or exponent, in u64 range: the parser stores
// exactly those as unsigned.
std::optional<std::uint64_t> count_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

// What a service's error report says: the text itself, else its message, type or code.
std::string error_report_text(const Json* e) {
  if (!e) return "";
  if (e->is_string()) return e->get<std::string>();
  // The first non-empty text wins: {"message": "", "type": "busy"} gives "busy".
  for (const char* key : {"message", "type", "code"}) {
    if (auto t = text_member(*e, key); t && !t->empty()) return *t;
  }
  return "";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Json message_json(const AiMessage& m) { return Json{{"content", m.content}, {"role", m.role}}; }

// Accepts {"role": ..., "content": ...} or the pair ["user", "hi"], role first. A repeated role or
// content is rejected before the members are looked up, since a lookup would silently settle on
// one of them.
AiMessage read_one_message(const Json& v) {
  if (v.is_object()) {
    if (auto dup = duplicate_key(v); dup && (*dup == "role" || *dup == "content")) throw_duplicate_field(*dup);
    const Json* role = member(v, "role");
    if (!role) throw_missing_field("role");
    const Json* content = member(v, "content");
    if (!content) throw_missing_field("content");
    return AiMessage{read_string(*role), read_string(*content)};
  }
  if (v.is_array()) {
    if (v.size() != 2) throw_invalid_length(v.size(), "tuple struct AiMessage with 2 elements");
    return AiMessage{read_string(v[0]), read_string(v[1])};
  }
  throw_invalid_type(v, "struct AiMessage");
}

}  // namespace

std::vector<AiMessage> read_ai_messages(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<AiMessage> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_one_message(e));
  return out;
}

// The comparison is exact; an unknown or empty format falls back to chat completions.
ApiStyle api_style(std::string_view format) {
  if (format == "anthropic") return ApiStyle::Messages;
  if (format == "responses") return ApiStyle::Responses;
  return ApiStyle::ChatCompletions;
}

namespace {

// The endpoint of a style whose path is "/v1/<name>": a base naming it already is used as it
// stands, one ending in "/v1" gets only the name.
std::string versioned_endpoint(std::string_view base, std::string_view name) {
  const std::string b(base);
  // The slash is part of the suffix, so a base ending in "/mymessages" is not mistaken for one
  // that already names "messages".
  if (ends_with(base, "/" + std::string(name))) return b;
  if (ends_with(base, "/v1")) return b + "/" + std::string(name);
  return b + "/v1/" + std::string(name);
}

}  // namespace

// Trailing slashes go first, otherwise "x/v1/" would not be recognised as ending in "/v1". For
// Messages, "x", "x/v1/" and "x/v1/messages" all give "x/v1/messages". Chat completions adds no
// version: "x/v1" becomes "x/v1/chat/completions".
std::string chat_endpoint_url(std::string_view base_url, ApiStyle style) {
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  switch (style) {
    case ApiStyle::Messages:
      return versioned_endpoint(base, "messages");
    case ApiStyle::Responses:
      return versioned_endpoint(base, "responses");
    case ApiStyle::ChatCompletions:
      break;
  }
  return std::string(base) + "/chat/completions";
}

// Only the first system message is taken out, wherever it stands; later ones stay in rest with
// their role. So system A, user B, system C gives A plus [B, C]. rest points into messages, which
// must outlive the result.
SystemSplit split_system_prompt(const std::vector<AiMessage>& messages) {
  SystemSplit out;
  for (const auto& m : messages) {
    if (!out.system && m.role == "system") {
      out.system = m.content;
    } else {
      out.rest.push_back(&m);
    }
  }
  return out;
}

Json build_chat_body(ApiStyle style, const std::string& model, double temperature,
                     const std::vector<AiMessage>& messages) {
  // nlohmann's objects keep their keys sorted, and a double is written with a fraction.
  Json body = Json::object();
  body["model"] = model;
  body["stream"] = true;
  body["temperature"] = temperature;
  if (style == ApiStyle::ChatCompletions) {
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(message_json(m));
    body["messages"] = std::move(list);
    return body;
  }
  // The other two styles carry the system prompt in a field of its own, which is left out when
  // there is none; chat completions above keeps it in the list.
  auto split = split_system_prompt(messages);
  Json list = Json::array();
  for (const auto* m : split.rest) list.push_back(message_json(*m));
  if (style == ApiStyle::Messages) {
    // The Messages API requires a limit. An answer that reaches it stops with "max_tokens", which
    // messages_event reports as truncated.
    body["max_tokens"] = 8192;
    body["messages"] = std::move(list);
    if (split.system) body["system"] = *split.system;
  } else {
    body["input"] = std::move(list);
    if (split.system) body["instructions"] = *split.system;
  }
  return body;
}

Headers chat_headers(ApiStyle style, const std::string& api_key) {
  Headers h{{"Content-Type", "application/json"}};
  // Without a key no credential header is sent, rather than an empty one.
  if (api_key.empty()) return h;
  if (style == ApiStyle::Messages) {
    h.emplace_back("x-api-key", api_key);
    h.emplace_back("anthropic-version", "2023-06-01");
  } else {
    h.emplace_back("Authorization", "Bearer " + api_key);
  }
  return h;
}

// Must cover each header name that chat_headers puts a key in. Header names are case-insensitive,
// and strcasecmp needs the terminated copy.
bool is_credential_header(std::string_view name) {
  std::string n(name);
  return strcasecmp(n.c_str(), "authorization") == 0 || strcasecmp(n.c_str(), "x-api-key") == 0;
}

namespace {

StreamDelta messages_event(const Json& event) {
  StreamDelta d;
  auto type = text_member(event, "type");
  if (!type) return d;
  if (*type == "message_stop") {
    d.done = true;
  } else if (*type == "message_delta") {
    const Json* delta = member(event, "delta");
    // This only marks the cut-off; the stream counts as done at message_stop.
    d.truncated = delta && text_member(*delta, "stop_reason") == std::optional<std::string>("max_tokens");
  } else if (*type == "error") {
    d.error = error_report_text(member(event, "error"));
  } else if (*type == "content_block_delta") {
    static const Json kNone = Json::object();
    const Json* delta = member(event, "delta");
    const Json& dv = delta ? *delta : kNone;
    if (text_member(dv, "type") == std::optional<std::string>("thinking_delta")) {
      d.reasoning = text_member(dv, "thinking");
    } else {
      // Delta kinds that carry no "text" member leave content unset.
      d.content = text_member(dv, "text");
    }
  }
  return d;
}

StreamDelta responses_event(const Json& event) {
  StreamDelta d;
  auto type = text_member(event, "type");
  if (!type) return d;
  if (*type == "response.completed") {
    d.done = true;
  } else if (*type == "response.incomplete") {
    // The answer ends unfinished; without a reason given the length limit is the usual one.
    d.done = true;
    const Json* response = member(event, "response");
    const Json* details = response ? member(*response, "incomplete_details") : nullptr;
    const auto reason = details ? text_member(*details, "reason") : std::nullopt;
    // Another reason, such as "content_filter", ends the answer without marking it truncated.
    d.truncated = !reason || *reason == "max_output_tokens";
  } else if (*type == "error") {
    d.error = error_report_text(&event);
  } else if (*type == "response.failed") {
    const Json* response = member(event, "response");
    d.error = error_report_text(response ? member(*response, "error") : nullptr);
  } else if (*type == "response.output_text.delta") {
    d.content = text_member(event, "delta");
  }
  return d;
}

// An "error" that is null or an empty object is not a failure, and the event is read as usual. An
// event with an empty choices list, such as one carrying only usage, gives an empty delta. Only
// the first choice is read.
StreamDelta completions_event(const Json& event) {
  StreamDelta d;
  // Compatible services put a failure into the stream as an event with an "error" member.
  if (const Json* error = member(event, "error");
      error && (error->is_string() || (error->is_object() && !error->empty()))) {
    d.error = error_report_text(error);
    return d;
  }
  const Json* choices = member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return d;
  const Json& first = (*choices)[0];
  if (const Json* delta = member(first, "delta")) {
    d.content = text_member(*delta, "content");
    d.reasoning = text_member(*delta, "reasoning_content");
  }
  const Json* finish = member(first, "finish_reason");
  // finish_reason is null while the answer is running, so a value of any kind ends it. The same
  // event may still carry content, which is kept.
  d.done = finish && !finish->is_null();
  d.truncated = text_member(first, "finish_reason") == std::optional<std::string>("length");
  return d;
}

}  // namespace

StreamDelta parse_stream_event(ApiStyle style, const Json& event) {
  switch (style) {
    case ApiStyle::Messages:
      return messages_event(event);
    case ApiStyle::Responses:
      return responses_event(event);
    case ApiStyle::ChatCompletions:
      break;
  }
  return completions_event(event);
}

// Text that is not JSON is returned unchanged. Otherwise the inner error is asked first, then the
// whole object: {"error": {}, "message": "busy"} gives "busy". The result is empty when neither
// says anything.
std::string error_event_text(std::string_view payload) {
  std::optional<Json> parsed = try_parse_json(payload);
  if (!parsed) return std::string(payload);
  if (const Json* inner = member(*parsed, "error"); inner && !inner->is_null()) {
    if (std::string said = error_report_text(inner); !said.empty()) return said;
  }
  return error_report_text(&*parsed);
}

// Counts replace earlier ones and are not added up; a count missing from this event keeps its
// previous value. An event with 12 input tokens gives {12, 0}, and a later one with 40 output
// tokens makes it {12, 40}. If both come out as zero, usage is left as it was.
void read_usage(std::optional<TokenUsage>& usage, const Json& event) {
  const Json* u = member(event, "usage");
  if (!u) return;
  auto p = count_member(*u, "prompt_tokens");
  if (!p) p = count_member(*u, "input_tokens");
  auto q = count_member(*u, "completion_tokens");
  if (!q) q = count_member(*u, "output_tokens");
  const std::uint64_t prompt = p ? *p : (usage ? usage->prompt : 0);
  const std::uint64_t completion = q ? *q : (usage ? usage->completion : 0);
  if (prompt != 0 || completion != 0) usage = TokenUsage{prompt, completion};
}

}  // namespace velkor::ai
