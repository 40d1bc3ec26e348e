#include "busevt/link_status.hpp"

namespace velkor {

Json link_status_json(const LinkStatus& s) {
  Json j = Json::object();
  j["status"] = s.status;
  j["port"] = s.port ? Json(*s.port) : Json(nullptr);
  j["error"] = s.error ? Json(*s.error) : Json(nullptr);
  return j;
}

namespace {

void send_status(const AppHandle& app, const LinkStatus& status) {
  try {
    app->emit("serial:state", link_status_json(status));
  } catch (const std::exception&) {
    // the state the caller changed stays changed; the page hears of it at the next event
  }
}

}  // namespace

void LinkStatusBoard::emit(const AppHandle& app, LinkSide side, const LinkStatus& status) {
  std::lock_guard lock(mutex_);
  last_[side == LinkSide::Serial ? 0 : 1] = status;
  send_status(app, status);
}

void LinkStatusBoard::replay(const AppHandle& app) {
  std::lock_guard lock(mutex_);
  for (const auto& last : last_) {
    if (last && last->status != "disconnected") send_status(app, *last);
  }
}

void emit_link_status(const AppHandle& app, LinkSide side, const LinkStatus& status) {
  if (!app) return;
  if (auto board = app->state<LinkStatusBoard>()) {
    board->emit(app, side, status);
  } else {
    send_status(app, status);
  }
}

void replay_link_status(const AppHandle& app) {
  if (!app) return;
  if (auto board = app->state<LinkStatusBoard>()) board->replay(app);
}

}  // namespace velkor
