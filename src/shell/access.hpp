// Who may talk to the shell: the launch code, the session cookie, and the Host and Origin
// a request must carry. Pure functions, so that the checks are testable without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::shell {

inline constexpr std::string_view kSessionCookie = "velkor_session";
// Held only by the browser the program started itself with its own settings (its launch page
// carries the key; the printed address and the default browser's do not): the pages learn
// from it whether untrusted frames may run there.
inline constexpr std::string_view kOwnBrowserCookie = "velkor_own_browser";
// The launch address's parameter that carries that key.
inline constexpr std::string_view kOwnBrowserParam = "own";
// WebSocket close code telling a page that its session was ended for good (restart needed).
inline constexpr std::uint16_t kSessionEndedCloseCode = 4001;
// WebSocket close code telling a page that its window holds no ticket (a second tab of an app
// that is already open): the page shows that the app is open elsewhere.
inline constexpr std::uint16_t kWindowNotAdmittedCloseCode = 4003;
// Where such a page goes: a page of the server that says so.
inline constexpr std::string_view kAlreadyOpenPath = "/already-open";

// Hex text of `bytes` random bytes from the system's secure source.
std::string random_secret_hex(std::size_t bytes = 32);

// Comparison whose time does not depend on where the texts differ.
bool secret_equals(std::string_view a, std::string_view b);

// True when one of the cookies in a Cookie header value named `name` equals `secret`.
bool cookie_matches(std::string_view cookie_header, std::string_view name, std::string_view secret);

// Host must be 127.0.0.1:PORT or localhost:PORT.
bool host_allowed(std::string_view host, std::uint16_t port);
// Origin must be http://127.0.0.1:PORT or http://localhost:PORT.
bool origin_allowed(std::string_view origin, std::uint16_t port);

// The request target's path (no query) and one query parameter's raw value.
std::string_view target_path(std::string_view target);
std::optional<std::string_view> query_param(std::string_view target, std::string_view name);

// A window label as pages send it: "main", "aiwidget-<id>"; letters, digits, '-', '_', ':'.
bool window_label_valid(std::string_view label);

}  // namespace velkor::shell
