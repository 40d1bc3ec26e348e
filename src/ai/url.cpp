/*
 * Splits an absolute URL into its parts and joins them again. parse_url cleans the text, finds the
 * scheme, then works on a shrinking view: fragment and query come off first, then user info, host
 * and port, and the path last. The scheme has to be stored before the rest, because Url::special()
 * looks it up to choose the rules. User info, path, query and fragment are kept percent-encoded,
 * so serialize() only joins them.
 */
#include "ai/url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <vector>

namespace velkor::ai {
namespace {

struct SpecialScheme {
  const char* name;
  std::uint16_t port;
};
constexpr std::array<SpecialScheme, 6> kSpecial{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", 0}}};

// The scheme must already be in lower case, as parse_url stores it. The result points into the
// static table and stays valid; null means the scheme is not special.
const SpecialScheme* special_scheme(std::string_view s) {
  for (const auto& sp : kSpecial) {
    if (s == sp.name) return &sp;
  }
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-encodes controls, space, non-ASCII bytes and the extra characters of a set.
std::string encode(std::string_view in, std::string_view extra) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    // A "%" is in none of the sets below, so text that is already encoded stays as it is: "a b"
    // becomes "a%20b", and "a%20b" does not change.
    if (c <= 0x20 || c >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// User info has the widest set, since a raw "@", ":" or "/" in it would move the boundaries when
// the serialised URL is read again.
constexpr std::string_view kUserinfoSet = "\"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kPathSet = "\"#<>?`{}";
constexpr std::string_view kQuerySet = "\"#<>";
constexpr std::string_view kSpecialQuerySet = "\"#<>'";
constexpr std::string_view kFragmentSet = "\"<>`";

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    // Stopping here also keeps v small enough that the next multiplication cannot overflow 64
    // bits, however long the part is.
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;  // far out of range either way
  }
  return v;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. The parts
// are views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4. After one trailing dot is dropped, only the last
// part counts: "1.2.3.4." and "foo.09" qualify, "1.example" does not. One that qualifies but fails
// parse_ipv4 is refused, not kept as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return std::nullopt;
  }
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Brackets mean IPv6 with any scheme. Otherwise a special scheme's host is decoded, lower-cased
// and perhaps read as IPv4, while another scheme's keeps its case and is only encoded.
std::optional<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    std::string inner(in.substr(1, in.size() - 2));
    unsigned char buf[16];
    // Going to binary and back gives equal addresses one spelling: "[0:0:0:0:0:0:0:1]" becomes
    // "[::1]".
    if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, buf, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  if (!special) {
    for (char c : in) {
      if (std::strchr(" #/:<>?@[\\]^|", c) && c != '\0') return std::nullopt;
      if (c == '\0') return std::nullopt;
    }
    return encode(in, "");
  }
  // Decoding comes before the check, so an escaped delimiter is refused like a plain one: "a%2Fb"
  // turns into "a/b" and fails.
  std::string domain = percent_decode(in);
  if (domain.empty()) return std::nullopt;
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr(" #%/:<>?@[\\]^|", c)) return std::nullopt;
    c = lower(c);
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Path segments with "." and ".." resolved, as the standard does for hierarchical paths.
std::string normalize_path(std::string_view raw, bool special) {
  std::vector<std::string> out;
  std::string_view rest = raw;
  // The leading slash would otherwise yield an empty first segment, and "/a" would come out as
  // "//a".
  if (!rest.empty() && (rest[0] == '/' || (special && rest[0] == '\\'))) rest.remove_prefix(1);
  auto is_single = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_double = [](std::string s) {
    for (auto& c : s) c = lower(c);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
  };
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view seg = rest.substr(0, end);
    bool last = end >= rest.size();
    // A ".." takes back the segment before it and does nothing at the root. As the last segment it
    // leaves an empty one, which keeps the closing slash: "/a/b/.." becomes "/a/".
    if (is_double(std::string(seg))) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single(seg)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(seg, kPathSet));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& s : out) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

bool Url::special() const { return special_scheme(scheme) != nullptr; }

std::uint16_t Url::effective_port() const {
  if (port) return *port;
  const auto* sp = special_scheme(scheme);
  return sp ? sp->port : 0;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::redacted() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + *host;
    if (port) out += ":" + std::to_string(*port);
  }
  return out + path;
}

std::string Url::origin() const { return scheme + "://" + host.value_or("") + ":" + std::to_string(effective_port()); }

namespace {

// Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere.
std::string stripped_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  return s;
}

// Where the scheme's ":" is: a letter, then letters, digits, "+", "-" and "."; none when the
// text starts with no scheme.
std::optional<std::size_t> scheme_colon(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  return i;
}

// Fragment and query are cut off first; what is left is authority and path.
std::string_view cut_fragment_and_query(std::string_view rest, Url& url) {
  // The "#" has to be looked for first, because a "?" after it belongs to the fragment: "/p#a?b"
  // has the fragment "a?b" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = encode(rest.substr(q + 1), url.special() ? kSpecialQuerySet : kQuerySet);
    rest = rest.substr(0, q);
  }
  return rest;
}

// The user info before the authority's last "@", taken off the authority; false when no
// host follows it.
bool take_userinfo(std::string_view& authority, Url& url) {
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  authority.remove_prefix(at + 1);
  if (authority.empty()) return false;
  auto colon = userinfo.find(':');
  url.username = encode(userinfo.substr(0, colon), kUserinfoSet);
  if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), kUserinfoSet);
  return true;
}

// The authority's host and port texts, split at the first ":" after an IPv6 address's "]".
struct HostAndPort {
  std::string_view host;
  std::string_view port;
  bool has_port = false;
};

std::optional<HostAndPort> split_host_and_port(std::string_view authority) {
  HostAndPort hp{authority, {}, false};
  std::size_t search_from = 0;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Colons inside the brackets belong to the address: in "[::1]:80" the search starts at index 4
    // and finds the colon at 5.
    search_from = close;
  }
  if (auto colon = authority.find(':', search_from); colon != std::string_view::npos) {
    hp.host = authority.substr(0, colon);
    hp.port = authority.substr(colon + 1);
    hp.has_port = true;
  }
  return hp;
}

// The host as the scheme allows it: a file URL's may be empty and has no port; another
// special scheme's may not be empty; a non-special scheme's may be empty without user info
// or port.
bool read_host(const HostAndPort& hp, Url& url) {
  const bool special = url.special();
  if (url.scheme == "file") {
    if (hp.has_port) return false;
    // The "\x01" marks a failed parse. No real host can equal it, as parse_host refuses control
    // characters for special schemes.
    url.host = hp.host.empty() ? std::string() : parse_host(hp.host, true).value_or("\x01");
    return url.host != "\x01";
  }
  if (hp.host.empty()) {
    if (special || hp.has_port || !url.username.empty() || !url.password.empty()) return false;
    url.host = std::string();
    return true;
  }
  auto h = parse_host(hp.host, special);
  if (!h) return false;
  url.host = *h;
  return true;
}

// Decimal digits up to 65535; the scheme's default port is kept as none.
bool read_port(std::string_view port_part, Url& url) {
  if (port_part.empty()) return true;
  if (port_part.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t p = 0;
  for (char c : port_part) {
    p = p * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so p cannot pass 655359 and a long run of digits cannot overflow.
    // Leading zeros are accepted: "0080" is 80.
    if (p > 65535) return false;
  }
  const auto* sp = special_scheme(url.scheme);
  if (!(sp && sp->port == p && url.scheme != "file")) url.port = static_cast<std::uint16_t>(p);
  return true;
}

// An authority and its path: user info, host, port, then the path after them.
bool read_authority_and_path(std::string_view rest, Url& url) {
  const bool special = url.special();
  // The authority ends at the first slash, so an "@" or ":" in the path is not taken for user info
  // or a port. For special schemes a backslash ends it too.
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // User info has to be read before the host, because read_host refuses an empty host when a user
  // name or password is set.
  if (!take_userinfo(authority, url)) return false;
  const std::optional<HostAndPort> hp = split_host_and_port(authority);
  if (!hp || !read_host(*hp, url)) return false;
  if (hp->has_port && !read_port(hp->port, url)) return false;
  url.path = special ? normalize_path(rest, true) : (rest.empty() ? std::string() : normalize_path(rest, false));
  return true;
}

// Whether an authority follows the scheme, taken off `rest`: always for a special scheme
// (after any slashes), for another after "//".
bool take_authority_start(std::string_view& rest, bool special) {
  if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    return true;
  }
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input, UrlFailure* failure) {
  UrlFailure dummy;
  UrlFailure& fail = failure ? *failure : dummy;
  // Set up front so that the plain failure return below reports Invalid; only a missing scheme and
  // success change it.
  fail = UrlFailure::Invalid;

  // Has to outlive `rest`, which is a view into it; the Url gets its own copies.
  const std::string s = stripped_input(input);
  const std::optional<std::size_t> colon = scheme_colon(s);
  if (!colon) {
    fail = UrlFailure::MissingScheme;
    return std::nullopt;
  }
  Url url;
  for (std::size_t k = 0; k < *colon; ++k) url.scheme += lower(s[k]);
  std::string_view rest = cut_fragment_and_query(std::string_view(s).substr(*colon + 1), url);
  if (take_authority_start(rest, url.special())) {
    if (!read_authority_and_path(rest, url)) return std::nullopt;
  } else if (!rest.empty() && rest[0] == '/') {
    // No authority: a path without host ("x:/a/b") or an opaque path ("mailto:x").
    url.path = normalize_path(rest, false);
  } else {
    url.path = encode(rest, "");
  }
  fail = UrlFailure::None;
  return url;
}

}  // namespace velkor::ai
