/*
 * Settles one environment variable at startup, before other threads exist that might read the
 * environment while setenv changes it.
 */
#include "lib/startup.hpp"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/panic.hpp"
#include "lib/utf8.hpp"

namespace velkor {

void apply_browser_arguments_default() {
  const char* v = std::getenv(kBrowserArgsVar);
  if (v && *v && is_valid_utf8(v)) return;
  if (::setenv(kBrowserArgsVar, kBrowserArgsDefault, 1) != 0) panic("failed to set " + std::string(kBrowserArgsVar));
}

}  // namespace velkor
