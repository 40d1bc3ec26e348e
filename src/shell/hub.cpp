#include "shell/hub.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "lib/events.hpp"
#include "lib/json_scan.hpp"

namespace velkor::shell {
namespace {

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Held by a call until it is gone: the allocator's free pages go back to the system (the
// call carried a large message), then `keep` is let go.
std::shared_ptr<void> trim_when_released(std::shared_ptr<void> keep) {
  return std::shared_ptr<void>(nullptr, [keep = std::move(keep)](void*) mutable {
    ::malloc_trim(0);
    keep.reset();
  });
}

}  // namespace

bool Endpoint::deliver(OutMessage message) {
  const Outbox::Push r = outbox_.push(std::move(message));
  if (r == Outbox::Push::Closed) return false;
  if (r == Outbox::Push::QueuedWake || r == Outbox::Push::DroppedWake) {
    std::lock_guard lk(wake_mutex_);
    try {
      if (attached_) wake();
    } catch (const std::bad_alloc&) {
      // Queued all the same: the writer's own regular look sends it.
    }
  }
  return true;
}

namespace {

// Memory kept back for the answers that say memory ran out: let go when one finds no room,
// taken again once one got through. Address space, mostly: it is never written.
class MemoryReserve {
 public:
  static constexpr std::size_t kBytes = 16u << 20;
  MemoryReserve() : block_(std::malloc(kBytes)) {}
  void release() {
    std::lock_guard lock(mutex_);
    std::free(block_);
    block_ = nullptr;
  }
  void restore() {
    std::lock_guard lock(mutex_);
    if (!block_) block_ = std::malloc(kBytes);
  }

 private:
  std::mutex mutex_;
  void* block_;
};

MemoryReserve& memory_reserve() {
  static MemoryReserve reserve;
  return reserve;
}

}  // namespace

void keep_memory_reserve() { memory_reserve(); }

void deliver_answer_of(Endpoint& endpoint, const Json& id, std::string_view cmd, Outcome outcome) {
  // Memory that others' calls hold is theirs for a while only: the answer is tried again,
  // as the memory text once the outcome itself found no room, and from the second try on
  // with the memory kept back for it.
  constexpr int kTries = 12;
  auto wait = std::chrono::milliseconds(10);
  bool short_of_memory = outcome.short_of_memory;
  for (int attempt = 0;; ++attempt) {
    try {
      endpoint.deliver_answer(!short_of_memory ? encode_answer(id, std::move(outcome))
                                               : encode_answer(id, Outcome::failure(out_of_memory_text(cmd))));
      if (attempt > 0) memory_reserve().restore();
      return;
    } catch (const std::bad_alloc&) {
      if (attempt + 1 == kTries) throw;
      short_of_memory = true;
    }
    if (attempt == 1) memory_reserve().release();
    ::malloc_trim(0);
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(1000));
  }
}

bool Endpoint::deliver_answer(std::string text) {
  return deliver(OutMessage{OutMessage::Kind::Answer, answers_->hold(std::move(text), own_answers_), {}});
}

AnswerRoom Endpoint::room_for_answer(std::size_t bytes) const {
  AnswerTally::Fit fit = answers_->fits(*own_answers_, bytes);
  std::string title = fit.held_by.empty() ? std::string() : window_title(fit.held_by).value_or("");
  return AnswerRoom{fit.fits, std::move(fit.held_by), std::move(title)};
}

void Endpoint::detach() {
  {
    std::lock_guard lk(wake_mutex_);
    attached_ = false;
  }
  outbox_.close();
  std::lock_guard lk(flow_mutex_);
  held_.clear();  // nobody reads their answers
  held_bytes_ = 0;
}

void Endpoint::hold(Call call, std::size_t text_bytes) {
  {
    std::lock_guard lk(flow_mutex_);
    held_.emplace_back(std::move(call), text_bytes);
    held_bytes_ += text_bytes;
  }
  pump();
}

void Endpoint::answered() {
  {
    std::lock_guard lk(flow_mutex_);
    in_flight_ = false;
  }
  pump();
}

void Endpoint::begin_running(std::size_t text_bytes) {
  std::lock_guard lk(flow_mutex_);
  running_bytes_ += text_bytes;
}

void Endpoint::end_running(std::size_t text_bytes) {
  {
    std::lock_guard lk(flow_mutex_);
    running_bytes_ -= text_bytes;
  }
  wake_reader();
}

void Endpoint::pump() {
  std::optional<Call> next;
  {
    std::lock_guard lk(flow_mutex_);
    if (in_flight_ || held_.empty() || outbox_.closed()) return;
    if (own_answers_->load() > answers_->budget()) return;
    next = std::move(held_.front().first);
    held_bytes_ -= held_.front().second;
    held_.pop_front();
    in_flight_ = true;
  }
  table_.dispatch(std::move(*next));
  wake_reader();
}

bool Endpoint::accepting() const {
  std::lock_guard lk(flow_mutex_);
  return held_.size() < flow_limits_.max_held_calls && held_bytes_ + running_bytes_ < flow_limits_.max_held_bytes &&
         own_answers_->load() <= answers_->budget();
}

void Hub::add(const std::shared_ptr<Endpoint>& endpoint) {
  std::lock_guard lk(mutex_);
  endpoints_.push_back(endpoint);
}

void Hub::remove(const Endpoint* endpoint) {
  std::lock_guard lk(mutex_);
  std::erase_if(endpoints_, [&](const std::weak_ptr<Endpoint>& w) {
    auto e = w.lock();
    if (!e) return true;
    if (e.get() != endpoint) return false;
    const auto c = e->outbox().counters();
    closed_.dropped_binary += c.dropped_binary;
    closed_.dropped_events += c.dropped_events;
    closed_.malformed += e->malformed();
    return true;
  });
}

std::vector<std::shared_ptr<Endpoint>> Hub::live() const {
  std::vector<std::shared_ptr<Endpoint>> out;
  std::lock_guard lk(mutex_);
  out.reserve(endpoints_.size());
  for (const auto& w : endpoints_) {
    if (auto e = w.lock()) out.push_back(std::move(e));
  }
  return out;
}

void Hub::broadcast(std::shared_ptr<const std::string> text) {
  for (const auto& e : live()) e->deliver(OutMessage{OutMessage::Kind::Event, text, {}});
}

bool Hub::send_to_window(std::string_view label, std::shared_ptr<const std::string> text) {
  bool sent = false;
  for (const auto& e : live()) {
    if (e->window() == label && e->deliver(OutMessage{OutMessage::Kind::Event, text, {}})) sent = true;
  }
  return sent;
}

void Hub::detach_all() {
  std::lock_guard lk(mutex_);
  for (const auto& w : endpoints_) {
    if (auto e = w.lock()) e->detach();
  }
}

void Hub::disconnect_all() {
  for (const auto& e : live()) e->disconnect();
}

HubCounters Hub::counters() const {
  std::lock_guard lk(mutex_);
  HubCounters c = closed_;
  for (const auto& w : endpoints_) {
    if (auto e = w.lock()) {
      const auto oc = e->outbox().counters();
      c.dropped_binary += oc.dropped_binary;
      c.dropped_events += oc.dropped_events;
      c.malformed += e->malformed();
      ++c.connections;
    }
  }
  return c;
}

bool Hub::has_window(std::string_view label) const {
  for (const auto& e : live())
    if (e->window() == label) return true;
  return false;
}

void ShellApp::emit(std::string_view event, const Json& payload) {
  hub_->broadcast(std::make_shared<const std::string>(encode_event(event, payload)));
}

void ShellApp::emit_text(std::string_view event, const std::string& payload_json) {
  hub_->broadcast(std::make_shared<const std::string>(encode_event_text(event, payload_json)));
}

bool ShellApp::emit_to_window(std::string_view label, std::string_view event, const Json& payload) {
  return hub_->send_to_window(label, std::make_shared<const std::string>(encode_event(event, payload)));
}

std::string encode_answer(const Json& id, Outcome outcome) {
  // The keys in the order the JSON writer puts them; the id as the page wrote it.
  const std::string id_text = dump_as_written(id);
  if (!outcome.ok) return "{\"err\":" + dump(Json(std::move(outcome.error))) + ",\"id\":" + id_text + "}";
  if (outcome.bytes) {
    std::string out;
    out.reserve(id_text.size() + outcome.bytes->size() * 4 + 16);
    out.append("{\"id\":").append(id_text).append(",\"ok\":");
    write_byte_array(out, *outcome.bytes);
    out.push_back('}');
    return out;
  }
  if (!outcome.value_text.empty()) {
    // Moved within the value's own storage (its writer leaves room): no second buffer.
    const std::string head = "{\"id\":" + id_text + ",\"ok\":";
    std::string out = std::move(outcome.value_text);
    out.reserve(out.size() + head.size() + 1);
    out.insert(0, head);
    out.push_back('}');
    return out;
  }
  return "{\"id\":" + id_text + ",\"ok\":" + dump(outcome.value) + "}";
}

std::string encode_event_text(std::string_view event, const std::string& payload_json) {
  return "{\"event\":" + dump(Json(std::string(event))) + ",\"payload\":" + payload_json + "}";
}

std::string encode_event(std::string_view event, const Json& payload) {
  Json j = Json::object();
  j["event"] = std::string(event);
  j["payload"] = payload;
  return dump(j);
}

std::string emit_refused_text(std::string_view event) {
  return "事件 " + std::string(event) + " 未发出：本窗口发出的事件过多，请稍后再试。";
}

std::string reserved_event_text(std::string_view event) {
  return "事件 " + std::string(event) + " 未发出：此事件名为程序自身所用，页面不能发出。";
}

namespace {
// The command a call names, for texts that name it ("" when it names none).
std::string cmd_of(const Json& msg) {
  const auto it = msg.find("cmd");
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

bool EndpointChannel::send(MessageBuffer message) {
  auto e = endpoint_.lock();
  if (!e) return false;
  return e->deliver(OutMessage{OutMessage::Kind::Binary, nullptr, std::move(message)});
}

bool EndpointChannel::send_summary(MessageBuffer message, bool first) {
  auto e = endpoint_.lock();
  if (!e) return false;
  return e->deliver(OutMessage{OutMessage::Kind::Summary, nullptr, std::move(message), first});
}

bool is_heavy_call(std::string_view text, const CommandTable& table) {
  const std::optional<CallHead> head = scan_call_head(text);
  if (!head || !head->cmd) return false;
  const CommandEntry* entry = table.find(*head->cmd);
  return entry && entry->heavy_args;
}

void answer_unread_call(std::string_view text, Endpoint& endpoint, std::string (*why)(std::string_view cmd)) {
  // Short of memory itself, the answer waits for some (the top is read again each time).
  constexpr int kTries = 12;
  auto wait = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    try {
      const std::optional<CallHead> head = scan_call_head(text);
      if (!head || !head->id) return endpoint.count_malformed();
      const std::string cmd(head->cmd.value_or(""));
      const Json id = parse_json_message(*head->id).value;
      return deliver_answer_of(endpoint, id, cmd, Outcome::failure(why(cmd)));
    } catch (const std::bad_alloc&) {
      if (attempt + 1 == kTries) return endpoint.count_malformed();
    } catch (const std::exception&) {
      return endpoint.count_malformed();
    }
    ::malloc_trim(0);
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(1000));
  }
}

namespace {

// One page text read into JSON, its large byte arrays read apart first (a JSON tree of
// numbers is huge); nullopt when it is no JSON object. Out of memory is left to the caller.
struct PageMessage {
  JsonMessage parsed;
  LiftedBytes lifted;
  // Whether a member was nested too deep to read.
  bool cut(std::string_view key) const { return std::ranges::find(parsed.too_deep, key) != parsed.too_deep.end(); }
};

std::optional<PageMessage> read_page_message(std::string_view text, std::shared_ptr<void>& keep) {
  PageMessage m;
  const std::optional<std::string> reduced = lift_byte_args(text, m.lifted);
  if (!m.lifted.empty() || text.size() >= kLargeMessageBytes) keep = trim_when_released(std::move(keep));
  try {
    m.parsed = parse_json_message(reduced ? std::string_view(*reduced) : text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!m.parsed.value.is_object()) return std::nullopt;
  return m;
}

// An event from a page ({"emit", "payload"}) goes to every page as it was sent, within what
// the page may emit and never under a back-end event's name; false when the text is no emit.
bool relay_emit(std::string_view text, const PageMessage& m, Endpoint& endpoint, Hub& hub) {
  const Json& msg = m.parsed.value;
  const auto emit_it = msg.find("emit");
  if (emit_it == msg.end() || !emit_it->is_string() || m.cut("payload")) return false;
  const std::string event = emit_it->get<std::string>();
  auto refuse = [&](const std::string& why) {
    const Json notice{{"event", event}, {"error", why}};
    endpoint.deliver(OutMessage{
        OutMessage::Kind::Event, std::make_shared<const std::string>(encode_event(events::kEmitRefused, notice)), {}});
  };
  // The refusal of a back-end name costs the page's budget as an emit would: told each time,
  // it is told no more often than it may emit.
  const EmitBudget::Take take = endpoint.emits().take(text.size());
  if (take != EmitBudget::Take::Sent) {
    if (take == EmitBudget::Take::FirstRefused) refuse(emit_refused_text(event));
    return true;
  }
  if (events::is_back_end_event(event)) {
    refuse(reserved_event_text(event));
    return true;
  }
  const auto payload_it = msg.find("payload");
  const std::string payload = payload_it == msg.end() ? std::string("null") : dump_as_written(*payload_it);
  hub.broadcast(std::make_shared<const std::string>(encode_event_text(event, payload)));
  return true;
}

// What is wrong with a call's envelope {"id", "cmd", "args"}, as the text it is refused with:
// a member nested too deep, a member given twice, a command that is no text.
std::optional<std::string> envelope_fault(const PageMessage& m) {
  const Json& msg = m.parsed.value;
  if (!m.parsed.too_deep.empty())
    return "invalid call: `" + m.parsed.too_deep.front() + "` is nested deeper than " + std::to_string(kMaxJsonDepth) +
           " levels";
  for (const std::string& key : duplicate_keys(msg))
    if (key == "id" || key == "cmd" || key == "args") return "invalid call: `" + key + "` is given twice";
  const auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string()) return std::string("invalid call: `cmd` must be a text");
  return std::nullopt;
}

// The call a checked envelope makes for the table, with the page's parts it may reach: its
// window, its channels by reference, its room for the answer.
Call page_call(std::string cmd, Json args, PageMessage& m, std::shared_ptr<void> keep,
               const std::shared_ptr<Endpoint>& endpoint) {
  std::weak_ptr<Endpoint> weak = endpoint;
  Call call;
  call.keep = std::move(keep);
  call.cmd = std::move(cmd);
  call.args = std::move(args);
  call.window = endpoint->window();
  call.own_browser = endpoint->own_browser();
  call.resolve_channel = [weak](const Json& ref) -> ChannelHandle {
    if (!ref.is_object() || ref.size() != 1) return nullptr;
    const auto k = ref.find("__channel__");
    if (k == ref.end() || !k->is_number_unsigned()) return nullptr;
    return std::make_shared<EndpointChannel>(weak, k->get<std::uint64_t>());
  };
  call.lifted = std::move(m.lifted);
  call.room_for_answer = [weak](std::size_t bytes) {
    auto e = weak.lock();
    return e ? e->room_for_answer(bytes) : AnswerRoom{};
  };
  return call;
}

using Respond = std::function<void(Outcome)>;

// Hands the call to the table: a command-thread call waits its turn among the page's (see
// Endpoint::hold), any other is dispatched at once and counted as running. The page's
// bookkeeping goes on even when no answer could be made at all.
void hand_over(Call call, const CommandEntry& entry, Respond respond, std::size_t bytes,
               const std::shared_ptr<Endpoint>& endpoint, CommandTable& table) {
  struct After {
    std::weak_ptr<Endpoint> endpoint;
    std::function<void(Endpoint&)> then;
    ~After() {
      if (auto e = endpoint.lock()) then(*e);
    }
  };
  std::weak_ptr<Endpoint> weak = endpoint;
  if (entry.runs != Runs::Thread) {
    call.respond = [respond, weak, bytes](Outcome out) {
      After after{weak, [bytes](Endpoint& e) { e.end_running(bytes); }};
      respond(std::move(out));
    };
    endpoint->begin_running(bytes);
    table.dispatch(std::move(call));
    return;
  }
  call.respond = [respond, weak](Outcome out) {
    After after{weak, [](Endpoint& e) { e.answered(); }};
    respond(std::move(out));
  };
  endpoint->hold(std::move(call), bytes);
}

// handle_page_text up to the table, step by step; `handed` is set once the call is the
// table's (or the page's queue's) to answer.
void read_page_text(std::string_view text, const std::shared_ptr<Endpoint>& endpoint, CommandTable& table, Hub& hub,
                    std::shared_ptr<void> keep, bool& handed) {
  std::optional<PageMessage> m = read_page_message(text, keep);
  if (!m) return endpoint->count_malformed();
  Json& msg = m->parsed.value;
  const auto id_it = msg.find("id");
  if (id_it == msg.end() && !m->cut("id")) {
    if (!relay_emit(text, *m, *endpoint, hub)) endpoint->count_malformed();
    return;
  }
  // An id too deep to send back is answered with null; any other goes back as it was written.
  const Json id = id_it == msg.end() ? Json(nullptr) : std::move(*id_it);
  const Respond respond = [weak = std::weak_ptr<Endpoint>(endpoint), id, cmd = cmd_of(msg)](Outcome out) {
    if (auto e = weak.lock()) deliver_answer_of(*e, id, cmd, std::move(out));
  };
  if (std::optional<std::string> fault = envelope_fault(*m)) return respond(Outcome::failure(*fault));
  std::string cmd = msg.find("cmd")->get<std::string>();
  const auto args_it = msg.find("args");
  Json args = args_it == msg.end() ? Json::object() : std::move(*args_it);
  // Arguments are read by key: a key given twice would silently keep one of its values.
  if (auto dup = duplicate_key(args))
    return respond(Outcome::failure(ArgReader(cmd, args).fail(*dup, duplicate_field_text(*dup)).what()));
  const CommandEntry* entry = table.find(cmd);
  if (!entry) return respond(Outcome::failure(CommandTable::not_found_text(cmd)));
  Call call = page_call(std::move(cmd), std::move(args), *m, std::move(keep), endpoint);
  handed = true;
  hand_over(std::move(call), *entry, respond, text.size(), endpoint, table);
}

}  // namespace

void handle_page_text(std::string_view text, const std::shared_ptr<Endpoint>& endpoint, CommandTable& table, Hub& hub,
                      std::shared_ptr<void> keep) {
  bool handed = false;
  try {
    read_page_text(text, endpoint, table, hub, std::move(keep), handed);
  } catch (const std::bad_alloc&) {
    // Out of memory for this call alone: answered as the command thread answers one.
    if (!handed) answer_unread_call(text, *endpoint);
  }
}

}  // namespace velkor::shell
