#include "ai/chat.hpp"

#include "ai/http_client.hpp"
#include "ai/text.hpp"
#include "lib/events.hpp"

namespace velkor::ai {
namespace {

constexpr const char* kConnectText =
    "网络连接失败（{}）。若访问的是国外服务，请到 设置 → AI 服务 填写 HTTP 代理（如 "
    "http://127.0.0.1:7897）；留空时将跟随系统代理。";
// An error reply only ever shows its first 220 characters; 4 KiB holds them in any encoding.
constexpr std::size_t kErrorBodyKeep = 4096;
// A service's own error report inside the stream is shown with this many characters of its text.
constexpr std::size_t kStreamErrorChars = 220;

std::string fill(std::string_view pattern, const std::string& value) {
  std::string s(pattern);
  auto at = s.find("{}");
  if (at != std::string::npos) s.replace(at, 2, value);
  return s;
}

// The failure of a stream that stayed silent for the whole read limit.
std::string stalled_stream_text(std::chrono::milliseconds read_limit, const std::string& description) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(read_limit + std::chrono::milliseconds(500)).count();
  return "服务连续 " + std::to_string(seconds) + " 秒未发送任何内容，流式连接中断：" + description;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool header_safe(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

class ChatStream final : public ResponseSink {
 public:
  enum class End { None, Done, Aborted, ServiceError };

  ChatStream(App& app, const ChatRequest& req, AbortHandle flag) : app_(app), req_(req), flag_(std::move(flag)) {}

  void on_head(int status) override { status_ = status; }

  bool on_piece(std::string_view bytes) override {
    if (!success()) {
      if (error_body_.size() < kErrorBodyKeep) error_body_.append(bytes.substr(0, kErrorBodyKeep - error_body_.size()));
      return true;
    }
    // The abort is looked at before every read; lines of a piece already read are all handled.
    if (flag_->is_set()) {
      end_ = End::Aborted;
      return false;
    }
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
      auto lf = buffer_.find('\n', start);
      if (lf == std::string::npos) break;
      std::string_view raw(buffer_.data() + start, lf + 1 - start);
      start = lf + 1;
      if (auto ended = handle_line(raw)) {
        end_ = *ended;
        buffer_.clear();
        return false;
      }
    }
    buffer_.erase(0, start);
    return true;
  }

  bool success() const { return status_ >= 200 && status_ <= 299; }
  int status() const { return status_; }
  End end() const { return end_; }
  const std::optional<TokenUsage>& usage() const { return usage_; }
  bool truncated() const { return truncated_; }
  std::string error_text() const { return decode_utf8_lossy(error_body_); }
  // The sentence for an error the service reported inside the stream.
  std::string service_error_text() const {
    const std::string said = truncate_chars(trim_unicode(service_error_), kStreamErrorChars);
    return said.empty() ? "服务在回复中途报错，回复不完整。" : "服务在回复中途报错，回复不完整：" + said;
  }

  void emit(std::string_view event, const Json& payload) {
    try {
      app_.emit(event, payload);
    } catch (...) {
      // a window that cannot take the event does not stop the request
    }
  }

 private:
  // How the line ends the answer, when it does.
  std::optional<End> handle_line(std::string_view raw) {
    const std::string decoded = decode_utf8_lossy(raw);
    std::string_view line = trim_unicode(decoded);
    // The event's name holds for its data lines, up to the blank line that closes it.
    if (line.empty()) {
      event_name_.clear();
      return std::nullopt;
    }
    if (line.substr(0, 6) == "event:") {
      event_name_ = std::string(trim_unicode(line.substr(6)));
      return std::nullopt;
    }
    if (line.substr(0, 5) != "data:") return std::nullopt;
    std::string_view payload = trim_unicode(line.substr(5));
    if (event_name_ == "error") {
      service_error_ = error_event_text(payload);
      return End::ServiceError;
    }
    if (payload == "[DONE]") return End::Done;
    std::optional<Json> parsed = try_parse_json(payload);
    if (!parsed) return std::nullopt;
    const Json& event = *parsed;
    read_usage(usage_, event);
    StreamDelta d = parse_stream_event(req_.style, event);
    if (d.error) {
      service_error_ = std::move(*d.error);
      return End::ServiceError;
    }
    if (d.truncated) truncated_ = true;
    if (d.content && !d.content->empty()) emit(events::kAiChunk, Json{{"delta", *d.content}, {"reqId", req_.req_id}});
    if (d.reasoning && !d.reasoning->empty()) {
      emit(events::kAiChunk, Json{{"reasoning", *d.reasoning}, {"reqId", req_.req_id}});
    }
    if (d.done) return End::Done;
    return std::nullopt;
  }

  App& app_;
  const ChatRequest& req_;
  AbortHandle flag_;
  int status_ = 0;
  std::string buffer_;
  std::string error_body_;
  std::string service_error_;
  std::string event_name_;
  bool truncated_ = false;
  std::optional<TokenUsage> usage_;
  End end_ = End::None;
};

}  // namespace

ChatRequest read_chat_request(const ArgReader& args) {
  ChatRequest r;
  r.req_id = args.text("reqId");
  r.base_url = args.text("baseUrl");
  r.api_key = args.text("apiKey");
  r.model = args.text("model");
  r.temperature = args.f64("temperature");
  r.style = api_style(args.text("format"));
  r.proxy = args.opt_text("proxy");
  r.no_proxy = args.opt_text("noProxy");
  r.messages = args.with("messages", read_ai_messages);
  return r;
}

Json done_payload(const std::string& req_id, bool aborted, const std::optional<TokenUsage>& usage, bool truncated) {
  Json p{{"aborted", aborted}, {"reqId", req_id}};
  if (usage) p["usage"] = Json{{"completion", usage->completion}, {"prompt", usage->prompt}};
  if (truncated) p["truncated"] = true;
  return p;
}

void stream_chat(App& app, AiState* state, const ChatRequest& req,
                 std::optional<std::chrono::milliseconds> read_limit) {
  const std::string url = chat_endpoint_url(req.base_url, req.style);
  const Json body = build_chat_body(req.style, req.model, req.temperature, req.messages);

  auto flag = std::make_shared<AbortFlag>();
  if (state) state->insert(req.req_id, flag);
  auto remove = [&] {
    if (state) state->remove(req.req_id);
  };
  ChatStream stream(app, req, flag);
  auto error = [&](const std::string& msg) {
    remove();
    stream.emit(events::kAiError, Json{{"msg", msg}, {"reqId", req.req_id}});
  };
  auto done = [&](bool aborted, const std::optional<TokenUsage>& usage) {
    remove();
    stream.emit(events::kAiDone, done_payload(req.req_id, aborted, usage, !aborted && stream.truncated()));
  };

  ClientSetup setup = build_http_client(req.proxy, req.no_proxy, std::nullopt);
  if (!setup.client) return error(setup.error);
  if (read_limit) setup.client->read_limit = *read_limit;

  // Texts that go into the request head must not be able to add lines of their own.
  if (!header_safe(req.api_key)) {
    return error("API Key 中含有换行或其他控制字符，无法放入请求头。请到 设置 → AI 服务 检查 Key。");
  }
  if (has_line_break(req.model)) {
    return error("模型名中含有换行字符，请到 设置 → AI 服务 检查模型名。");
  }

  HttpRequest request{url, chat_headers(req.style, req.api_key),
                      body.dump(-1, ' ', false, Json::error_handler_t::replace)};
  ExchangeResult res = perform_exchange(*setup.client, request, stream, flag);

  const bool have_head = res.status.has_value() || stream.status() != 0;
  using End = ExchangeResult::End;
  switch (res.end) {
    case End::Stopped:
      if (stream.end() == ChatStream::End::ServiceError) return error(stream.service_error_text());
      return done(stream.end() == ChatStream::End::Aborted ? true : false, stream.usage());
    case End::Complete:
      if (stream.success()) return done(flag->is_set(), stream.usage());
      return error(http_error_message(static_cast<std::uint16_t>(stream.status()), stream.error_text()));
    case End::Aborted:
      if (!have_head) {
        // The send was cut short: ai_abort already took the entry out.
        stream.emit(events::kAiDone, done_payload(req.req_id, true, std::nullopt));
        return;
      }
      if (stream.success()) return done(true, stream.usage());
      return error(http_error_message(static_cast<std::uint16_t>(stream.status()), ""));
    case End::Failed:
      if (!have_head) {
        if (flag->is_set()) {
          stream.emit(events::kAiDone, done_payload(req.req_id, true, std::nullopt));
          return;
        }
        const std::string desc = res.error.describe();
        // Reached but silent until the read limit: the service, not the network, kept the answer.
        if (res.error.timeout && !res.error.connect) return error(stalled_stream_text(setup.client->read_limit, desc));
        return error(res.error.is_connect_or_timeout() ? fill(kConnectText, desc) : "网络请求失败：" + desc);
      }
      if (stream.success()) {
        if (flag->is_set()) return done(true, stream.usage());
        // With no overall limit, a time-out after the head is the read limit: the service fell silent.
        if (res.error.timeout) return error(stalled_stream_text(setup.client->read_limit, res.error.describe()));
        return error("流式连接中断：" + res.error.describe());
      }
      return error(http_error_message(static_cast<std::uint16_t>(stream.status()), ""));
  }
}

}  // namespace velkor::ai
