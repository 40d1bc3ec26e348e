// URL reading along the WHATWG URL Standard, as far as the assistant's client needs it:
// absolute URLs of any scheme, the special schemes' hosts (domains, IPv4 in its numeric
// forms, IPv6), ports, and the serialised forms for the transfer and for error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::ai {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised; IPv6 in brackets
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The port in use: the given one or the scheme's default (0 when the scheme has none).
  std::uint16_t effective_port() const;
  std::string serialize() const;
  // Without user info, query and fragment: the only form that may appear in texts.
  std::string redacted() const;
  // scheme://host:port, for deciding whether a redirect leaves the origin.
  std::string origin() const;
};

enum class UrlFailure { None, MissingScheme, Invalid };

// Reads an absolute URL; `failure` tells a missing scheme from any other fault.
std::optional<Url> parse_url(std::string_view input, UrlFailure* failure = nullptr);

}  // namespace velkor::ai
