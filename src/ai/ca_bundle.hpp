// The trusted root certificates compiled into the program (PEM), generated at build time.
#pragma once

#include <string_view>

namespace velkor::ai {

std::string_view builtin_root_bundle();

}  // namespace velkor::ai
