/*
 * Builds an Options value from the environment's port text first and then the arguments from left
 * to right, so a later value overwrites an earlier one. The first unusable input fills error and
 * ends the parse with the fields set so far kept, so a caller has to look at error before using
 * the rest.
 */
#include "shell/options.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace velkor::shell {
namespace {

// Accepts plain decimal digits only: from_chars skips no space and takes no sign here, and end
// must reach the last character, so "80x" gives nullopt. 65536 is refused before the cast, which
// would wrap it to 0, the value for any free port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Options parse_options(int argc, const char* const* argv, const char* env_port) {
  Options o;
  // An empty variable counts as unset. A bad one ends the parse even when a valid --port follows.
  if (env_port && *env_port) {
    if (auto p = parse_port(env_port)) {
      o.port = *p;
    } else {
      o.error = "VELKOR_PORT must be a port number (0 to 65535), not \"" + std::string(env_port) + "\"";
      return o;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<std::string_view> port_text;
    if (a == "--no-window") {
      o.no_window = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--safe-mode") {
      o.safe_mode = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--port") {
      if (i + 1 >= argc) {
        o.error = "--port needs a port number";
        return o;
      }
      // Takes the next argument whatever it looks like: "--port --demo" fails with "--demo" as the
      // port text.
      port_text = argv[++i];
    } else if (a.substr(0, 7) == "--port=") {
      port_text = a.substr(7);
    } else {
      o.error = "unknown argument: " + std::string(a);
      return o;
    }
    if (port_text) {
      auto p = parse_port(*port_text);
      if (!p) {
        o.error = "--port must be a port number (0 to 65535), not \"" + std::string(*port_text) + "\"";
        return o;
      }
      o.port = *p;
    }
  }
  return o;
}

std::string usage_text() {
  return "usage: velkor-rezu [--port N] [--no-window] [--demo] [--safe-mode]\n"
         "  --port N     serve on 127.0.0.1:N (default " +
         std::to_string(kDefaultPort) +
         ", or VELKOR_PORT; 0 picks a free port)\n"
         "  --no-window  open no window; the first output line is the page's address\n"
         "  --demo       start the demo source at once\n"
         "  --safe-mode  open the page with #safe: no extension styles, themes or scripts\n";
}

}  // namespace velkor::shell
