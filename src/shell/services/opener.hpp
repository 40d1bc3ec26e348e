// Opening links in the desktop's default handler, for the four allowed schemes only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::shell {

struct OpenerCheck {
  std::optional<std::string> url;  // the normalised address to hand to xdg-open
  std::string refusal;             // why not, when url is empty
};

// Parses the address (scheme, then what the scheme needs) and checks it against the opener's
// scope. Refuses control characters, white space, anything that could read as an option, and
// every scheme but http, https, mailto and tel.
OpenerCheck check_opener_url(std::string_view url);

}  // namespace velkor::shell
