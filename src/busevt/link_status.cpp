#include "busevt/link_status.hpp"

#include "lib/events.hpp"
#include "lib/json_text.hpp"

namespace velkor {

std::string link_status_json(const LinkStatus& s) {
  std::string out = "{\"status\":";
  append_json_text(out, s.status);
  out += ",\"port\":";
  append_json_or_null(out, s.port, append_json_text);
  out += ",\"error\":";
  append_json_or_null(out, s.error, append_json_text);
  out += "}";
  return out;
}

namespace {

void send_status(const AppHandle& app, const LinkStatus& status) {
  try {
    app->emit_text(events::kSerialState, link_status_json(status));
  } catch (const std::exception&) {
    // the state the caller changed stays changed; the page hears of it at the next event
  }
}

}  // namespace

void LinkStatusBoard::emit(const AppHandle& app, LinkSide side, const LinkStatus& status) {
  if (!app) return;
  std::lock_guard lock(mutex_);
  last_[side == LinkSide::Serial ? 0 : 1] = status;
  send_status(app, status);
}

void LinkStatusBoard::replay(const AppHandle& app) {
  if (!app) return;
  std::lock_guard lock(mutex_);
  for (const auto& last : last_) {
    if (last && last->status != "disconnected") send_status(app, *last);
  }
}

}  // namespace velkor
