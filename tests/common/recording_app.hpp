// An App for tests that keeps every event it is given, in order, and lets a test wait for
// the events a worker thread emits. Safe to emit into from any thread. A back-end event whose
// payload's keys are not those tests/fixtures/page_events.json gives it fails the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/page_events.hpp"
#include "lib/app.hpp"

namespace velkor::testing {

struct Event {
  std::string name;
  Json payload;
};

class RecordingApp : public App {
 public:
  using Hook = std::function<void(const Event&)>;

  void emit(std::string_view name, const Json& payload) override {
    if (const std::string differ = payload_keys_differ(name, payload); !differ.empty()) ADD_FAILURE() << differ;
    Event ev{std::string(name), payload};
    Hook hook;
    {
      std::lock_guard lk(mutex_);
      events_.push_back(ev);
      hook = hook_;
    }
    cv_.notify_all();
    // Outside the lock: a hook may emit, call a command or read the events itself.
    if (hook) hook(ev);
  }

  // Runs on each event after it is recorded, on the emitting thread; null removes it.
  void set_hook(Hook hook) {
    std::lock_guard lk(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<Event> events() const {
    std::lock_guard lk(mutex_);
    return events_;
  }
  std::vector<Event> events(std::string_view name) const {
    return events_where([name](const Event& e) { return e.name == name; });
  }
  std::vector<Event> events_where(const std::function<bool(const Event&)>& pred) const {
    std::lock_guard lk(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (pred(e)) out.push_back(e);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lk(mutex_);
    return events_.size();
  }
  void clear() {
    std::lock_guard lk(mutex_);
    events_.clear();
  }

  // Waits until some event satisfies `pred`; false after the time-out.
  bool wait_for(const std::function<bool(const Event&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait(
        [&](const std::vector<Event>& evs) {
          for (const auto& e : evs)
            if (pred(e)) return true;
          return false;
        },
        timeout);
  }
  // Waits until `pred`, given all events so far, holds; false after the time-out.
  bool wait(const std::function<bool(const std::vector<Event>&)>& pred,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  Hook hook_;
};

}  // namespace velkor::testing
