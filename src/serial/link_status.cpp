#include "serial/link_status.hpp"

namespace velkor {

Json link_status_json(const LinkStatus& s) {
  Json j = Json::object();
  j["status"] = s.status;
  j["port"] = s.port ? Json(*s.port) : Json(nullptr);
  j["error"] = s.error ? Json(*s.error) : Json(nullptr);
  return j;
}

void emit_link_status(const AppHandle& app, const LinkStatus& status) {
  if (!app) return;
  try {
    app->emit("serial:state", link_status_json(status));
  } catch (const std::exception&) {
    // the state the caller changed stays changed; the page hears of it at the next event
  }
}

}  // namespace velkor
