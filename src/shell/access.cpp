/*
 * Checks text taken from requests against the server's own port and secrets, and makes those
 * secrets. The Host and Origin checks share one comparison against two loopback names with the
 * exact port, while cookie values are trimmed and unquoted before the constant-time comparison. No
 * state is kept between calls. The path and query functions return views into the caller's text,
 * which must outlive them.
 */
#include "shell/access.hpp"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace velkor::shell {

std::string random_secret_hex(std::size_t bytes) {
  if (sodium_init() < 0) throw std::runtime_error("the system's random source is not available");
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes two digits per byte and a closing NUL, so 32 bytes need 65 characters;
  // dropping the NUL afterwards leaves 64.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  // Wiped before the vector frees its memory; a plain memset here could be optimized away.
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

// Two empty texts count as different, so an empty secret matches nothing.
bool secret_equals(std::string_view a, std::string_view b) {
  // The length of our secrets is public; only the content must not leak through timing.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool port_suffix_is(std::string_view rest, std::uint16_t port) {
  if (rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  // Compared as text, not as a number: for port 8080, "08080" and "8080/" both fail.
  return rest == std::to_string(port);
}

bool loopback_authority(std::string_view authority, std::uint16_t port) {
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    // A name that merely starts the authority is not enough: "localhostx:80" leaves "x:80", which
    // lacks the leading colon.
    if (authority.substr(0, name.size()) == name && port_suffix_is(authority.substr(name.size()), port)) return true;
  }
  return false;
}

}  // namespace

bool cookie_matches(std::string_view header, std::string_view name, std::string_view secret) {
  bool found = false;
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    // Moves on before the checks below, since their `continue` would otherwise meet the same pair
    // forever.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = trim(pair.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Cookies are shared by every port of the host: an older launch may have left one too.
    found |= secret_equals(value, secret);
  }
  return found;
}

bool host_allowed(std::string_view host, std::uint16_t port) { return loopback_authority(host, port); }

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (origin.substr(0, scheme.size()) != scheme) return false;
  return loopback_authority(origin.substr(scheme.size()), port);
}

std::string_view target_path(std::string_view target) {
  const auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

// The first pair with the name wins, and its value is returned without percent-decoding. A name
// without '=' gives an empty value, unlike nullopt for an absent one: "/?a=1&own#x" gives empty
// text for "own".
std::optional<std::string_view> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  }
  return std::nullopt;
}

bool window_label_valid(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace velkor::shell
