#include "shell/services/opener.hpp"

#include <cctype>

#include "configuration/permissions.hpp"

namespace velkor::shell {

namespace {

constexpr std::size_t kMaxUrl = 8192;

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

OpenerCheck refuse(std::string text) { return OpenerCheck{std::nullopt, std::move(text)}; }

}  // namespace

OpenerCheck check_opener_url(std::string_view url) {
  if (url.empty()) return refuse("链接地址为空。");
  if (url.size() > kMaxUrl) return refuse("链接地址过长。");
  if (url.front() == '-') return refuse("链接地址不能以“-”开头。");
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse("链接地址含有空白或控制字符。");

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
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    auto host = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') return refuse("网页地址缺少主机名。");
  } else if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse("链接地址不完整。");
  } else {
    return refuse("不允许打开协议为“" + scheme + "”的链接。");
  }
  std::string normalised = scheme + ":" + rest;
  if (!config::opener_scope_allows(normalised)) return refuse("不允许打开该链接。");
  return OpenerCheck{std::move(normalised), {}};
}

}  // namespace velkor::shell
