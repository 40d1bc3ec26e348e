// The program's compiled-in configuration: identity, the main window, self-update settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor_version.hpp"  // kVersion, from the build

namespace velkor::config {

inline constexpr std::string_view kProductName = "Velkor-Rezu";
inline constexpr std::string_view kIdentifier = "com.velkor.rezu";
inline constexpr std::string_view kPackageName = "velkor-rezu";
inline constexpr std::string_view kDescription = "Velkor+ - visual serial protocol analyzer";
inline constexpr std::string_view kShortName = "Velkor+";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};
// "1.2.3", "v1.2.3", "1.2.3-rc.1", "1.2.3+build"; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);
const SemVer& version();

struct Author {
  std::string_view name;
};
const std::vector<Author>& authors();

struct Rgba {
  std::uint8_t r, g, b, a;
};

// The one window declared here; desktop widget windows are created at run time.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view entry = "index.html";
  std::string_view title = "Velkor+";
  int width = 1440, height = 900;
  int min_width = 1100, min_height = 700;
  bool decorations = false;  // the front end draws its own title bar where the shell allows it
  bool file_drop = false;    // dropped files reach the page as ordinary drag-and-drop events
  Rgba background{245, 246, 248, 255};
};
const WindowConfig& main_window();

// Where the release manifest comes from and the key its packages are checked against.
struct UpdateSettings {
  std::vector<std::string> endpoints;  // addresses of "latest.json"
  std::string pubkey;                  // base64 of a minisign public-key file (152 characters)
  bool allow_loopback_http = false;    // test setting: plain http to 127.0.0.1 / localhost / ::1
  bool configured() const { return !endpoints.empty() && !pubkey.empty(); }
};
// Compiled-in values, overridden by $XDG_CONFIG_HOME/velkor-rezu/updater.json
// {"endpoints": [...], "pubkey": "..."} and then by VELKOR_UPDATE_ENDPOINT / VELKOR_UPDATE_PUBKEY.
// VELKOR_TEST_UPDATE_ALLOW_HTTP=1 allows the loopback http addresses of the tests.
UpdateSettings update_settings();

// Where the assistant's panel sends its reports: the compiled-in address, overridden by
// $XDG_CONFIG_HOME/velkor-rezu/report.json {"endpoint": "https://..."}. Empty means no uploads.
// Only the user writes that file: imports and the page never set it.
std::string report_endpoint();

// The program's own folder for per-user files: $XDG_CONFIG_HOME/velkor-rezu or ~/.config/velkor-rezu.
std::string config_dir();

}  // namespace velkor::config
