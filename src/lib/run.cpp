#include "lib/run.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lib/command.hpp"
#include "lib/panic.hpp"
#include "lib/startup.hpp"

namespace velkor {

int run(int argc, char** argv) {
  install_panic_hook();
  apply_browser_arguments_default();
  (void)argc;
  (void)argv;
  // Subsystems plug in here as they land (shell, state objects, command bindings).
  return 0;
}

}  // namespace velkor
