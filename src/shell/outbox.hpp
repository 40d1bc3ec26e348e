// One connection's outbound queue. Producers (the command thread, tasks, workers) push from
// any thread and never wait for the page; the connection's writer pops on its I/O thread.
//
// Bounds: binary frames are dropped first, then events; answers are never dropped (each one
// answers a call the page made and waits for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/message_buffer.hpp"

namespace velkor::shell {

struct OutboxLimits {
  // Bytes and messages queued for a page that does not read. Binary frames may use the
  // queue up to these; events get room by dropping queued binary frames.
  std::size_t max_bytes = 32u << 20;
  std::size_t max_messages = 8192;
};

struct OutMessage {
  enum class Kind { Answer, Event, Binary };
  Kind kind = Kind::Event;
  std::shared_ptr<const std::string> text;  // answers and events (one event text is shared)
  MessageBuffer bytes;                      // binary frames

  std::size_t size() const { return kind == Kind::Binary ? bytes.size() : (text ? text->size() : 0); }
};

struct OutboxCounters {
  std::uint64_t dropped_binary = 0;
  std::uint64_t dropped_events = 0;
  std::size_t queued_bytes = 0;
  std::size_t queued_messages = 0;
};

class Outbox {
 public:
  explicit Outbox(OutboxLimits limits = {}) : limits_(limits) {}

  enum class Push { Queued, QueuedWake, Dropped, Closed };
  // QueuedWake: the writer was idle and must be woken (exactly one waker sees it).
  Push push(OutMessage message);

  // Writer side: the next message, or nullopt when empty (the writer is then idle and the
  // next push says QueuedWake).
  std::optional<OutMessage> pop();

  // No more pushes; queued messages are discarded.
  void close();
  bool closed() const;
  OutboxCounters counters() const;
  std::size_t queued_answer_bytes() const;

 private:
  bool over(std::size_t extra_bytes) const;
  void drop_binary_for(std::size_t extra_bytes);

  const OutboxLimits limits_;
  mutable std::mutex mutex_;
  std::deque<OutMessage> queue_;
  std::size_t bytes_ = 0;
  std::size_t binary_queued_ = 0;  // so that a queue of events is not searched in vain
  std::size_t answer_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::uint64_t dropped_binary_ = 0;
  std::uint64_t dropped_events_ = 0;
};

}  // namespace velkor::shell
