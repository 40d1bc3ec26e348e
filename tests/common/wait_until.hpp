// Waiting on an outcome in tests: polls a condition until it holds or the time limit passes.
// The limit is generous; a passing test returns as soon as the condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace velkor::testing {

template <typename F>
bool wait_until(F&& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace velkor::testing
