// The connected pages as the rest of the program sees them, the App the commands and
// workers use, and the handling of one text message from a page. No networking here: the
// server (server.cpp) owns the sockets and calls into this.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "shell/outbox.hpp"

namespace velkor::shell {

// One page connection: its window label and its outbound queue.
class Endpoint {
 public:
  Endpoint(std::string window, OutboxLimits limits) : window_(std::move(window)), outbox_(limits) {}
  virtual ~Endpoint() = default;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Queues a message for this page; never waits. False when the page is gone.
  bool deliver(OutMessage message);
  const std::string& window() const { return window_; }
  Outbox& outbox() { return outbox_; }
  // After this, nothing wakes the writer any more (the server is going away).
  void detach();
  std::uint64_t malformed() const { return malformed_.load(); }
  void count_malformed() { ++malformed_; }

 protected:
  // Makes the writer send what is queued; called on the producer's thread.
  virtual void wake() = 0;
  // Closes the connection for good (the session ended); any thread.
  virtual void disconnect() = 0;
  friend class Hub;

 private:
  const std::string window_;
  Outbox outbox_;
  std::mutex wake_mutex_;
  bool attached_ = true;
  std::atomic<std::uint64_t> malformed_{0};
};

struct HubCounters {
  std::uint64_t dropped_binary = 0;
  std::uint64_t dropped_events = 0;
  std::uint64_t malformed = 0;
  std::size_t connections = 0;
};

// Every connected page.
class Hub {
 public:
  void add(const std::shared_ptr<Endpoint>& endpoint);
  void remove(const Endpoint* endpoint);
  // Sends one text (an encoded event) to every page.
  void broadcast(std::shared_ptr<const std::string> text);
  void detach_all();
  // Closes every page's connection.
  void disconnect_all();
  HubCounters counters() const;

 private:
  // The pages still connected, taken under the lock and used outside it.
  std::vector<std::shared_ptr<Endpoint>> live() const;

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Endpoint>> endpoints_;
  HubCounters closed_;  // what connections that ended had dropped
};

// The application handle of this program: emit from any thread, never blocking.
class ShellApp final : public App {
 public:
  ShellApp() : hub_(std::make_shared<Hub>()) {}
  void emit(std::string_view event, const Json& payload) override;
  void emit_text(std::string_view event, const std::string& payload_json) override;
  const std::shared_ptr<Hub>& hub() const { return hub_; }

 private:
  std::shared_ptr<Hub> hub_;
};

// Wire forms.
std::string encode_answer(const Json& id, const Outcome& outcome);
std::string encode_event(std::string_view event, const Json& payload);
std::string encode_event_text(std::string_view event, const std::string& payload_json);

// The binary sink of one page, handed to commands for a {"__channel__": k} reference.
class EndpointChannel final : public Channel {
 public:
  EndpointChannel(std::weak_ptr<Endpoint> endpoint, std::uint64_t key) : endpoint_(std::move(endpoint)), key_(key) {}
  bool send(std::vector<std::uint8_t> message) override;
  std::uint64_t key() const { return key_; }

 private:
  std::weak_ptr<Endpoint> endpoint_;
  std::uint64_t key_;
};

// One text frame from a page: a call {id, cmd, args} goes to the table, or to the shell
// services for a "shell:" name (either way answered exactly once on this endpoint), an emit {emit, payload} goes to every page. Text that is
// not one of these is counted and ignored.
void handle_page_text(std::string_view text, const std::shared_ptr<Endpoint>& endpoint, CommandTable& table,
                      Hub& hub);

}  // namespace velkor::shell
