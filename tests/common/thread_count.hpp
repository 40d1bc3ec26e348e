// The number of threads of this process, for tests that show a worker did not stay behind.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace velkor::testing {

inline int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// True once the process has no more than `n` threads again. A joined thread can still be listed
// for a moment after the join returns (the kernel wakes the joiner before it removes the
// thread), and a let-go worker ends by itself; one that stays behind keeps the count up.
inline bool threads_back_to(int n, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (thread_count() > n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velkor::testing
