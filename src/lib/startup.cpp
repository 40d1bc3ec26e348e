#include "lib/startup.hpp"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/panic.hpp"

namespace velkor {

bool is_valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    std::uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

void apply_browser_arguments_default() {
  const char* v = std::getenv(kBrowserArgsVar);
  if (v && *v && is_valid_utf8(v)) return;
  if (::setenv(kBrowserArgsVar, kBrowserArgsDefault, 1) != 0) panic("failed to set " + std::string(kBrowserArgsVar));
}

}  // namespace velkor
