/*
 * Reads a link's settings from JSON and derives the host and endpoint texts. One table of members
 * drives both accepted forms, object and array, so a new setting is a new row plus the counts that
 * go with it. What the values mean is not judged here: open_net refuses an unknown kind or a blank
 * remote host.
 */
#include "net/net_config.hpp"

#include <array>

#include "lib/utf8.hpp"

namespace velkor {
namespace {

std::string expectation() { return "struct NetConfig with 5 elements"; }

// A row's place in the table is also its index in the array form, so reordering rows changes the
// accepted input, and optional rows belong last.
struct Member {
  const char* key;
  bool required;
  void (*read)(NetConfig&, const Json&);
};

const std::array<Member, 5> kMembers = {{
    {"kind", true, [](NetConfig& c, const Json& v) { c.kind = read_string(v); }},
    {"remoteHost", true, [](NetConfig& c, const Json& v) { c.remote_host = read_string(v); }},
    {"remotePort", true, [](NetConfig& c, const Json& v) { c.remote_port = read_u16(v); }},
    {"localPort", true, [](NetConfig& c, const Json& v) { c.local_port = read_u16(v); }},
    {"localHost", false, [](NetConfig& c, const Json& v) { c.local_host = read_string(v); }},
}};

}  // namespace

NetConfig read_net_config(const Json& v) {
  NetConfig out;
  if (v.is_object()) {
    const std::optional<std::string> dup = duplicate_key(v);
    std::array<bool, kMembers.size()> present{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Members that come before the repeated key are read first, so a bad value among them is
      // reported instead. Keys without a row are skipped.
      if (dup && it.key() == *dup) throw_duplicate_field(it.key());
      for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (it.key() == kMembers[i].key) {
          kMembers[i].read(out, it.value());
          present[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (kMembers[i].required && !present[i]) throw_missing_field(kMembers[i].key);
    }
    return out;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (i < len) {
        kMembers[i].read(out, v[i]);
      } else if (kMembers[i].required) {
        // The first index past the end equals the array's length: for two elements this throws at
        // i = 2.
        throw_invalid_length(i, expectation());
      }
    }
    if (len > kMembers.size()) throw_invalid_length(len, "fewer elements in array");
    return out;
  }
  throw_invalid_type(v, "struct NetConfig");
}

std::string host_or_any(std::string_view host) {
  std::string_view t = trim_unicode_space(host);
  return t.empty() ? std::string("0.0.0.0") : std::string(t);
}

std::string endpoint_text(const NetConfig& c) {
  if (c.kind == "tcp-server") return host_or_any(c.local_host) + ":" + std::to_string(c.local_port);
  return c.remote_host + ":" + std::to_string(c.remote_port);
}

}  // namespace velkor
