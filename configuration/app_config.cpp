/*
 * Turns compiled-in defaults, per-user JSON files and environment variables into the program's
 * settings, and parses and orders version strings. Settings are layered: a built-in value comes
 * first, a valid entry in a file under the configuration directory replaces it, and for updates an
 * environment variable replaces both. Files and variables are read again on each call, while the
 * version, author list and window settings are built once on first use and shared by reference. A
 * missing or malformed file is not an error; the earlier layer simply stands.
 */
#include "configuration/app_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/json_read.hpp"

namespace velkor::config {

namespace {

// Filled in by the release process; empty means "no update source".
constexpr const char* kBuiltinUpdateEndpoint = "";
constexpr const char* kBuiltinUpdatePubkey = "";
// Filled in by the release process; empty means "no report address".
constexpr const char* kBuiltinReportEndpoint = "";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // Eighteen digits stay below 10^18, so the loop cannot overflow 64 bits. "0" passes, but "01" is
  // rejected.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and callers can reject the gap. The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// A variable set to an empty string counts as unset, so it cannot blank out a lower layer.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// The JSON object of a per-user configuration file; nullopt when it is absent or not an object.
std::optional<Json> read_config_file(const char* name) {
  std::ifstream in(config_dir() + "/" + name);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  // Text that fails to parse becomes a null value, which the object check below then turns into
  // nullopt.
  Json doc = try_parse_json(buf.str()).value_or(Json());
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

std::string trim_spaces(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata goes first, otherwise the dash in "1.2.3+a-b" would be taken for the start of a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text, pre;
  // Only the first dash splits, so "1.2.3-rc-1.2" has the identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto a = numeric(parts[0]), b = numeric(parts[1]), c = numeric(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char ch : id)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-'))
          return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Comparing length before text orders digit strings without converting them, so their size
      // is unlimited: "9" ranks below "10".
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" ranks below "alpha.1".
  return cmp(a.pre.size(), b.pre.size());
}

const SemVer& version() {
  // The result is dereferenced unchecked, so kVersion must be a string that parse_semver accepts.
  static const SemVer v = *parse_semver(kVersion);
  return v;
}

const std::vector<Author>& authors() {
  static const std::vector<Author> list{{"Velkor+ developers"}};
  return list;
}

const WindowConfig& main_window() {
  static const WindowConfig w{};
  return w;
}

std::string config_dir() {
  // A relative path is ignored and HOME is tried next.
  if (const char* x = env("XDG_CONFIG_HOME"); x && x[0] == '/') return std::string(x) + "/" + std::string(kPackageName);
  if (const char* h = env("HOME")) return std::string(h) + "/.config/" + std::string(kPackageName);
  return "/tmp/" + std::string(kPackageName);
}

UpdateSettings update_settings() {
  UpdateSettings s;
  if (*kBuiltinUpdateEndpoint) s.endpoints.emplace_back(kBuiltinUpdateEndpoint);
  s.pubkey = kBuiltinUpdatePubkey;

  if (const auto doc = read_config_file("updater.json")) {
    if (auto it = doc->find("endpoints"); it != doc->end() && it->is_array()) {
      // An array in the file replaces the built-in list rather than extending it, so an empty
      // array leaves no endpoints.
      s.endpoints.clear();
      for (const auto& e : *it)
        if (e.is_string() && !e.get<std::string>().empty()) s.endpoints.push_back(e.get<std::string>());
    }
    if (auto it = doc->find("pubkey"); it != doc->end() && it->is_string()) s.pubkey = it->get<std::string>();
  }
  if (const char* e = env("VELKOR_UPDATE_ENDPOINT")) s.endpoints = {e};
  if (const char* k = env("VELKOR_UPDATE_PUBKEY")) s.pubkey = k;
  // Only the exact value "1" turns this on; when unset, the struct's default remains.
  if (const char* t = env("VELKOR_TEST_UPDATE_ALLOW_HTTP")) s.allow_loopback_http = std::string_view(t) == "1";
  return s;
}

std::string report_endpoint() {
  std::string endpoint = kBuiltinReportEndpoint;
  if (const auto doc = read_config_file("report.json")) {
    if (auto it = doc->find("endpoint"); it != doc->end() && it->is_string()) endpoint = it->get<std::string>();
  }
  // Trimming covers both sources and turns a whitespace-only entry into an empty string.
  return trim_spaces(endpoint);
}

}  // namespace velkor::config
