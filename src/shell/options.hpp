// The command line: --port N (or VELKOR_PORT), --no-window, --demo, --safe-mode.
#pragma once

#include <cstdint>
#include <string>

namespace velkor::shell {

// The page's origin, and with it the page's local storage, depends on the port: it stays
// the same from run to run unless the user picks another.
inline constexpr std::uint16_t kDefaultPort = 47615;

struct Options {
  std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
  bool no_window = false;
  bool demo = false;
  bool safe_mode = false;  // the page starts without any extension's styles, themes and scripts
  bool help = false;
  std::string error;  // set when the command line cannot be used
};

// `env_port` is the value of VELKOR_PORT (null when unset); --port wins over it.
Options parse_options(int argc, const char* const* argv, const char* env_port);

std::string usage_text();

}  // namespace velkor::shell
