#include "shell/hub.hpp"

#include <algorithm>

#include "shell/services/services.hpp"

namespace velkor::shell {
namespace {

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool Endpoint::deliver(OutMessage message) {
  const Outbox::Push r = outbox_.push(std::move(message));
  if (r == Outbox::Push::Closed) return false;
  if (r == Outbox::Push::QueuedWake) {
    std::lock_guard lk(wake_mutex_);
    if (attached_) wake();
  }
  return true;
}

void Endpoint::detach() {
  {
    std::lock_guard lk(wake_mutex_);
    attached_ = false;
  }
  outbox_.close();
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

void Hub::broadcast(std::shared_ptr<const std::string> text) {
  std::vector<std::shared_ptr<Endpoint>> live;
  {
    std::lock_guard lk(mutex_);
    live.reserve(endpoints_.size());
    for (const auto& w : endpoints_) {
      if (auto e = w.lock()) live.push_back(std::move(e));
    }
  }
  for (const auto& e : live) e->deliver(OutMessage{OutMessage::Kind::Event, text, {}});
}

void Hub::detach_all() {
  std::lock_guard lk(mutex_);
  for (const auto& w : endpoints_) {
    if (auto e = w.lock()) e->detach();
  }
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

void ShellApp::emit(std::string_view event, const Json& payload) {
  hub_->broadcast(std::make_shared<const std::string>(encode_event(event, payload)));
}

void ShellApp::emit_text(std::string_view event, const std::string& payload_json) {
  hub_->broadcast(std::make_shared<const std::string>(encode_event_text(event, payload_json)));
}

std::string encode_answer(const Json& id, const Outcome& outcome) {
  if (outcome.ok && !outcome.value_text.empty()) {
    return "{\"id\":" + dump(id) + ",\"ok\":" + outcome.value_text + "}";
  }
  Json j = Json::object();
  j["id"] = id;
  if (outcome.ok) {
    j["ok"] = outcome.value;
  } else {
    j["err"] = outcome.error;
  }
  return dump(j);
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

bool EndpointChannel::send(std::vector<std::uint8_t> message) {
  auto e = endpoint_.lock();
  if (!e) return false;
  return e->deliver(OutMessage{OutMessage::Kind::Binary, nullptr, std::move(message)});
}

void handle_page_text(std::string_view text, const std::shared_ptr<Endpoint>& endpoint, CommandTable& table,
                      Hub& hub) {
  JsonMessage parsed;
  try {
    parsed = parse_json_message(text);
  } catch (const std::exception&) {
    endpoint->count_malformed();
    return;
  }
  Json& msg = parsed.value;
  if (!msg.is_object()) {
    endpoint->count_malformed();
    return;
  }
  auto cut = [&](std::string_view key) { return std::ranges::find(parsed.too_deep, key) != parsed.too_deep.end(); };

  const auto id_it = msg.find("id");
  if (id_it == msg.end() && !cut("id")) {
    const auto emit_it = msg.find("emit");
    if (emit_it == msg.end() || !emit_it->is_string() || cut("payload")) {
      endpoint->count_malformed();
      return;
    }
    // An event from a page goes to every page as it was sent, without the readers' markers.
    const auto payload_it = msg.find("payload");
    Json payload = payload_it == msg.end() ? Json(nullptr) : without_markers(*payload_it);
    hub.broadcast(std::make_shared<const std::string>(encode_event(emit_it->get<std::string>(), payload)));
    return;
  }

  // An id too deep to send back is answered with null.
  const Json id = id_it == msg.end() ? Json(nullptr) : without_markers(*id_it);
  std::weak_ptr<Endpoint> weak = endpoint;
  auto respond = [weak, id](Outcome out) {
    if (auto e = weak.lock()) {
      e->deliver(OutMessage{OutMessage::Kind::Answer, std::make_shared<const std::string>(encode_answer(id, out)), {}});
    }
  };
  if (!parsed.too_deep.empty()) {
    respond(Outcome::failure("invalid call: `" + parsed.too_deep.front() + "` is nested deeper than " +
                             std::to_string(kMaxJsonDepth) + " levels"));
    return;
  }
  for (const std::string& key : duplicate_keys(msg)) {
    if (key == "id" || key == "cmd" || key == "args") {
      respond(Outcome::failure("invalid call: `" + key + "` is given twice"));
      return;
    }
  }
  const auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string()) {
    respond(Outcome::failure("invalid call: `cmd` must be a text"));
    return;
  }
  std::string cmd = cmd_it->get<std::string>();
  const auto args_it = msg.find("args");
  Json args = args_it == msg.end() ? Json::object() : std::move(*args_it);
  // Arguments are read by key: a key given twice would silently keep one of its values.
  if (auto dup = duplicate_key(args)) {
    respond(Outcome::failure(ArgReader(cmd, args).fail(*dup, duplicate_field_text(*dup)).what()));
    return;
  }

  // Shell services check the calling window's permission themselves.
  constexpr std::string_view kServicePrefix = "shell:";
  if (std::string_view(cmd).substr(0, kServicePrefix.size()) == kServicePrefix) {
    run_shell_service(endpoint->window(), cmd.substr(kServicePrefix.size()), args, respond);
    return;
  }

  Call call;
  call.cmd = cmd;
  call.args = std::move(args);
  call.window = endpoint->window();
  call.resolve_channel = [weak](const Json& ref) -> ChannelHandle {
    if (!ref.is_object() || ref.size() != 1) return nullptr;
    const auto k = ref.find("__channel__");
    if (k == ref.end() || !k->is_number_unsigned()) return nullptr;
    return std::make_shared<EndpointChannel>(weak, k->get<std::uint64_t>());
  };
  call.respond = respond;
  if (!table.dispatch(std::move(call))) respond(Outcome::failure(CommandTable::not_found_text(cmd)));
}

}  // namespace velkor::shell
