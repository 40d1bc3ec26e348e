/*
 * Writes link states as JSON and remembers the last one per link, storing it before sending, so a
 * state whose delivery failed can still be replayed.
 */
#include "busevt/link_status.hpp"

#include "lib/events.hpp"
#include "lib/json_text.hpp"

namespace velkor {

std::string link_status_json(const LinkStatus& s, std::optional<LinkSide> side) {
  std::string out = "{\"status\":";
  append_json_text(out, s.status);
  out += ",\"port\":";
  append_json_or_null(out, s.port, append_json_text);
  out += ",\"error\":";
  append_json_or_null(out, s.error, append_json_text);
  // Without a side the key is left out, not written as null.
  if (side) out += *side == LinkSide::Serial ? ",\"link\":\"serial\"" : ",\"link\":\"network\"";
  out += "}";
  return out;
}

namespace {

// The order must match the slots emit fills: 0 serial, 1 network.
constexpr LinkSide kSides[2] = {LinkSide::Serial, LinkSide::Network};

void send_status(const AppHandle& app, LinkSide side, const LinkStatus& status) {
  try {
    app->emit_text(events::kSerialState, link_status_json(status, side));
  } catch (const std::exception&) {
    // the state the caller changed stays changed; the page hears of it at the next event
  }
}

}  // namespace

void LinkStatusBoard::emit(const AppHandle& app, LinkSide side, const LinkStatus& status) {
  if (!app) return;
  std::lock_guard lock(mutex_);
  last_[side == LinkSide::Serial ? 0 : 1] = status;
  send_status(app, side, status);
}

// The lock is held while sending, so emit_text must not call back into this board on the same
// thread.
void LinkStatusBoard::replay(const AppHandle& app) {
  if (!app) return;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < 2; ++i) {
    if (last_[i] && last_[i]->status != "disconnected") send_status(app, kSides[i], *last_[i]);
  }
}

}  // namespace velkor
