// The number of threads of this process, for tests that show a worker did not stay behind.
#pragma once

#include <fstream>
#include <string>

namespace velkor::testing {

inline int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace velkor::testing
