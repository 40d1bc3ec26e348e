// What the server's parts share: the core every session holds, the count of open
// connections and the slot one connection takes in it. Asio only, no Beast.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/access.hpp"
#include "shell/admission.hpp"
#include "shell/heavy_calls.hpp"
#include "shell/server.hpp"

namespace velkor::shell::server_parts {

inline constexpr std::string_view kServerName = "velkor-rezu";

// The open connections, on the I/O thread only. When they reach the cap, the HTTP
// connection that has waited longest for a request is closed to make room; with none
// waiting, the new connection is closed.
class Connections {
 public:
  class Idle {
   public:
    virtual void evict() = 0;

   protected:
    ~Idle() = default;
  };

  explicit Connections(std::size_t cap) : cap_(cap) {}

  // Room for one more connection (making it if needed).
  bool make_room() {
    if (open_ < cap_) return true;
    if (idle_.empty()) return false;
    Idle* oldest = idle_.front();
    idle_.pop_front();
    oldest->evict();
    return open_ < cap_;
  }
  void opened() { ++open_; }
  void closed() { --open_; }
  std::list<Idle*>::iterator wait(Idle* who) { return idle_.insert(idle_.end(), who); }
  void stop_waiting(std::list<Idle*>::iterator at) { idle_.erase(at); }

 private:
  std::size_t cap_;
  std::size_t open_ = 0;
  std::list<Idle*> idle_;  // oldest first
};

// What every session needs; outlives the server object while sessions still run.
struct Core {
  CommandTable& table;
  std::shared_ptr<Hub> hub;
  const EmbeddedFiles& files;
  ServerLimits limits;
  std::uint16_t port = 0;
  const std::string launch_code = random_secret_hex(32);
  const std::string own_browser_key = random_secret_hex(32);
  std::atomic<bool> launch_spent{false};
  // Set for good when the spent code came back without the cookie: someone else read it.
  std::atomic<bool> broken_in{false};
  std::atomic<std::uint64_t> refused{0};
  Connections connections;
  WindowAdmissions admissions;
  // Every page's answers not written out yet, against one budget.
  const std::shared_ptr<const AnswerTally> answers;
  HeavyCallGate heavy_calls;
  // What each window's emits may cost the others, shared by the window's connections.
  EmitRooms emit_rooms;

  Core(CommandTable& t, std::shared_ptr<Hub> h, const EmbeddedFiles& f, ServerLimits l)
      : table(t),
        hub(std::move(h)),
        files(f),
        limits(l),
        connections(l.max_connections),
        admissions(l.widget_window_grace, l.max_widget_windows),
        answers(std::make_shared<const AnswerTally>(l.calls.answer_budget, l.calls.answer_room)),
        heavy_calls(kLargeMessageBytes, l.heavy_call_room),
        emit_rooms(l.emits) {}

  // A page of this window is connected: its ticket goes to nobody else.
  bool window_open(const std::string& label) const { return hub->has_window(label); }

  std::string secret() const {
    std::lock_guard lock(mutex);
    return session_secret;
  }

  void set_on_launch_used(std::function<void()> hook) {
    std::unique_lock lock(mutex);
    if (!launch_spent) {
      on_launch_used = std::move(hook);
      return;
    }
    lock.unlock();
    if (hook) hook();
  }

  void launch_used() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = std::move(on_launch_used);
    }
    if (hook) hook();
  }

  // A window's title, shown from its page's first load on (desktop widget windows).
  void set_window_title(const std::string& label, std::string title) {
    std::lock_guard lock(mutex);
    // The titles of windows that are gone go with them.
    std::erase_if(window_titles, [&](const auto& entry) { return !admissions.known(entry.first); });
    window_titles[label] = std::move(title);
  }
  std::optional<std::string> window_title(const std::string& label) const {
    std::lock_guard lock(mutex);
    const auto it = window_titles.find(label);
    if (it == window_titles.end()) return std::nullopt;
    return it->second;
  }

  // The session may be in other hands: a fresh secret nobody holds, every page closed.
  void break_in() {
    if (broken_in.exchange(true)) return;
    {
      std::lock_guard lock(mutex);
      session_secret = random_secret_hex(32);
    }
    hub->disconnect_all();
    std::fprintf(stderr,
                 "velkor-rezu: the launch address was used a second time without the session cookie; the session "
                 "was closed for safety. Start velkor-rezu again.\n");
  }

 private:
  mutable std::mutex mutex;
  std::string session_secret = random_secret_hex(32);
  std::function<void()> on_launch_used;
  std::map<std::string, std::string> window_titles;
};

// One open connection in the count, from accept to close; moves from the HTTP session to
// the WebSocket session it becomes.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::shared_ptr<Core> core) : core_(std::move(core)) { core_->connections.opened(); }
  ConnectionSlot(ConnectionSlot&& o) noexcept : core_(std::move(o.core_)) {}
  ConnectionSlot& operator=(ConnectionSlot&& o) noexcept {
    if (this != &o) {
      release();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~ConnectionSlot() { release(); }
  void release() {
    if (core_) core_->connections.closed();
    core_.reset();
  }

 private:
  std::shared_ptr<Core> core_;
};

void set_cloexec(int fd);

}  // namespace velkor::shell::server_parts
