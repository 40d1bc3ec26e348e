// Self-update: release manifest, version comparison, signed package, atomic replacement.
//
// The manifest "latest.json":
//   {"version": "0.3.7", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../velkor-rezu", "signature": "<base64 of the .minisig file>"}}}
// The package is the new executable itself.
#pragma once

#include <string>

#include "configuration/app_config.hpp"
#include "lib/json_read.hpp"

namespace velkor::shell {

inline constexpr const char* kNoUpdateSource = "未配置更新源";

// "linux-x86_64", "linux-aarch64", ...
std::string platform_key();

struct UpdateCheck {
  std::string error;       // empty on success
  bool available = false;  // the manifest names a newer version
  std::string version;     // the manifest's version
  std::string notes, date;
  std::string url, signature;
  Json to_json() const;  // {"available", "version", "current", "notes", "date"}
};

UpdateCheck check_for_update(const config::UpdateSettings& settings);

struct UpdateInstall {
  std::string error;
  bool updated = false;
  std::string version;
  Json to_json() const;  // {"updated", "version"}
};

// Checks again, downloads, verifies, and replaces `target` (the running executable when empty).
// Nothing is replaced unless the signature holds. Blocks; one install at a time.
UpdateInstall install_update(const config::UpdateSettings& settings, const std::string& target = {});

// Writes `bytes` beside `target`, syncs, and renames it over `target` (mode 0755). Empty on success.
std::string replace_file_atomically(const std::string& target, const std::string& bytes);

}  // namespace velkor::shell
