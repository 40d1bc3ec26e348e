// The assistant's registered state: running chat requests by id, each with its abort flag.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/sync.hpp"

namespace velkor::ai {

// Shared between the map and the running request, which keeps seeing it after ai_abort
// removed the entry. Setting it also wakes the request's transfer, so that a stalled read
// notices the abort at once instead of at the idle-read limit.
class AbortFlag {
 public:
  bool is_set() const { return set_.load(); }
  void raise() {
    set_.store(true);
    std::lock_guard lk(wake_mutex_);
    if (wake_) wake_();
  }
  // The transfer installs its wake-up while it waits and removes it before it goes away.
  void set_waker(std::function<void()> wake) {
    std::lock_guard lk(wake_mutex_);
    wake_ = std::move(wake);
  }

 private:
  std::atomic<bool> set_{false};
  std::mutex wake_mutex_;
  std::function<void()> wake_;
};

using AbortHandle = std::shared_ptr<AbortFlag>;

class AiState {
 public:
  AiState() = default;

  // Registers a request; an entry under the same id is replaced without being set.
  // Does nothing when the lock is broken.
  void insert(const std::string& req_id, AbortHandle flag) {
    auto m = requests_.lock();
    if (m.broken()) return;
    (*m)[req_id] = std::move(flag);
  }
  void remove(const std::string& req_id) {
    auto m = requests_.lock();
    if (m.broken()) return;
    m->erase(req_id);
  }
  // ai_abort's body: remove the entry and set its flag, under the lock.
  void abort(const std::string& req_id) {
    auto m = requests_.lock();
    if (m.broken()) return;
    auto it = m->find(req_id);
    if (it == m->end()) return;
    AbortHandle flag = std::move(it->second);
    m->erase(it);
    flag->raise();
  }
  std::size_t size() {
    auto m = requests_.lock();
    return m->size();
  }
  bool contains(const std::string& req_id) {
    auto m = requests_.lock();
    return m->count(req_id) != 0;
  }
  void mark_broken_for_test() { requests_.mark_broken_for_test(); }

 private:
  Guarded<std::map<std::string, AbortHandle>> requests_;
};

}  // namespace velkor::ai
