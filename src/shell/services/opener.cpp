/*
 * Decides whether a link may be opened and returns either its normalised form or the reason for
 * refusing it. Checks on the whole text come first, then the scheme, then what must follow that
 * scheme. Only http, https, mailto and tel get through, and the configured scope has the last word
 * on the very string that is returned.
 */
#include "shell/services/opener.hpp"

#include <cctype>

#include "configuration/permissions.hpp"

namespace velkor::shell {

namespace {

constexpr std::size_t kMaxUrl = 8192;

// A scheme starts with a letter; digits, "+", "-" and "." may only follow.
bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

OpenerCheck refuse(std::string text) { return OpenerCheck{std::nullopt, std::move(text)}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX sequences as the bytes they stand for; anything else as it is.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end stays as it is. Decoding is a
    // single pass: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) in UTF-8:
// they make an address read as another one.
bool has_bidi_control(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xD8 && b1 == 0x9C) return true;
    // U+061C takes two bytes (D8 9C), the others three starting with E2; U+202E, for example, is
    // E2 80 AE.
    if (i + 2 >= s.size() || b0 != 0xE2) continue;
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return true;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
  }
  return false;
}

// A mail address whose header fields ask the mail program to attach a file ("attach",
// "attachment", ...): opening it could send a local file away.
bool asks_for_attachment(std::string_view mailto_rest) {
  const auto q = mailto_rest.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view fields = mailto_rest.substr(q + 1);
  while (!fields.empty()) {
    const auto amp = fields.find('&');
    std::string_view field = fields.substr(0, amp);
    // The name is decoded before the comparison, so "%61ttach=x" is caught like "attach=x".
    std::string name = percent_decoded(field.substr(0, field.find('=')));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.rfind("attach", 0) == 0) return true;
    if (amp == std::string_view::npos) break;
    fields.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

OpenerCheck check_opener_url(std::string_view url) {
  if (url.empty()) return refuse("链接地址为空。");
  if (url.size() > kMaxUrl) return refuse("链接地址过长。");
  // A program that gets the address as an argument could take a leading dash for an option.
  if (url.front() == '-') return refuse("链接地址不能以“-”开头。");
  // The unsigned type matters: as signed char, the bytes of UTF-8 text would be negative and count
  // as control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse("链接地址含有空白或控制字符。");

  // The decoded form is tested too, as a control written as %E2%80%AE does not show in the raw
  // text.
  if (has_bidi_control(url) || has_bidi_control(percent_decoded(url))) return refuse("链接地址含有双向控制字符。");

  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse("链接地址缺少协议。");
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i], i == 0)) return refuse("链接地址的协议无效。");
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))));
  }
  std::string rest(url.substr(colon + 1));
  if (scheme == "http" || scheme == "https") {
    if (rest.rfind("//", 0) != 0) return refuse("网页地址格式不正确。");
    // With no "/", "?" or "#" the count stays huge and takes everything left. "//u@host:80/x"
    // gives "u@host:80", and the host part then starts after the last "@".
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    auto host = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') return refuse("网页地址缺少主机名。");
  } else if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse("链接地址不完整。");
    if (scheme == "mailto" && asks_for_attachment(rest)) return refuse("邮件链接不能带附件。");
  } else {
    return refuse("不允许打开协议为“" + scheme + "”的链接。");
  }
  std::string normalised = scheme + ":" + rest;
  if (!config::opener_scope_allows(normalised)) return refuse("不允许打开该链接。");
  return OpenerCheck{std::move(normalised), {}};
}

}  // namespace velkor::shell
