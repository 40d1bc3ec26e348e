// One connection's outbound queue. Producers (the command thread, tasks, workers) push from
// any thread and never wait for the page; the connection's writer pops on its I/O thread.
//
// Bounds: binary frames are dropped first, oldest first (a new frame takes the place of the
// oldest queued ones, so the newest reach the page), then events; answers are never dropped
// (each one answers a call the page made and waits for). Where binary frames were dropped, a
// gap mark takes their place, so the page knows where it missed some; a summary of the
// channel (what was sent so far) is never dropped and waits behind the frames it counts.
// While binary messages wait, the writer gets a preview (a copy of the newest summary) ahead
// of them, at most once per `preview_every`: the page knows the totals long before it has
// read what they count.
#pragma once

#include <chrono>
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
  // queue up to these; new frames and events get room by dropping the oldest queued frames.
  std::size_t max_bytes = 32u << 20;
  std::size_t max_messages = 8192;
  // How often at most a preview jumps the queue (while binary messages wait).
  std::chrono::steady_clock::duration preview_every = std::chrono::milliseconds(200);
};

struct OutMessage {
  // Summary, Gap and Preview are binary too: the channel's summary, the outbox's own gap mark
  // and its copy of the newest summary written ahead of the queue.
  enum class Kind { Answer, Event, Binary, Summary, Gap, Preview };
  Kind kind = Kind::Event;
  std::shared_ptr<const std::string> text;  // answers and events (one event text is shared)
  MessageBuffer bytes;                      // binary frames, summaries and gap marks
  bool first = false;                       // a summary written even when nothing was dropped

  bool binary() const { return kind != Kind::Answer && kind != Kind::Event; }
  std::size_t size() const { return binary() ? bytes.size() : (text ? text->size() : 0); }
};

struct OutboxCounters {
  std::uint64_t dropped_binary = 0;
  std::uint64_t dropped_events = 0;
  // What the bounds count: gap marks and summaries are left out.
  std::size_t queued_bytes = 0;
  std::size_t queued_messages = 0;
};

class Outbox {
 public:
  explicit Outbox(OutboxLimits limits = {}) : limits_(limits) {}

  enum class Push { Queued, QueuedWake, Dropped, DroppedWake, Closed };
  // QueuedWake, DroppedWake: the writer was idle and must be woken (exactly one waker sees
  // it); a dropped frame leaves a gap mark to write.
  Push push(OutMessage message);

  // Writer side: the next message, or nullopt when empty (the writer is then idle and the
  // next push says QueuedWake). A preview comes first when one is due at `now`.
  std::optional<OutMessage> pop(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // No more pushes; queued messages are discarded.
  void close();
  bool closed() const;
  OutboxCounters counters() const;

 private:
  bool over(std::size_t extra_bytes) const;
  // Whether a message of this size fits once every queued binary frame is gone.
  bool fits_without_binary(std::size_t extra_bytes) const;
  void drop_binary_for(std::size_t extra_bytes);
  void append(OutMessage message);
  void mark_gap_at_back();
  // Whether the frame-stream item before queue position i, queued or (none queued) the last
  // written, is a gap mark.
  bool mark_before(std::size_t i) const;
  // Queues the held summary when it is due: something was dropped (or it is a first one)
  // and no summary waits in the queue.
  void place_summary();
  // Whether the writer must be woken for what was just queued.
  bool wake_writer();
  // Whether the next message is a preview: a summary came since the last one, binary
  // messages wait and the last one is `preview_every` ago.
  bool preview_due(std::chrono::steady_clock::time_point now) const;

  const OutboxLimits limits_;
  mutable std::mutex mutex_;
  std::deque<OutMessage> queue_;
  std::size_t bytes_ = 0;
  std::size_t binary_queued_ = 0;  // so that a queue of events is not searched in vain
  std::size_t binary_bytes_ = 0;
  std::size_t marks_ = 0;                   // gap marks and summaries queued
  std::optional<OutMessage> held_summary_;  // the newest summary not queued yet
  bool summary_queued_ = false;
  MessageBuffer preview_;  // the newest summary as a preview; empty once handed out
  std::chrono::steady_clock::time_point last_preview_{};
  bool written_gap_last_ = false;  // the last frame-stream item handed to the writer was a mark
  bool writing_ = false;
  bool closed_ = false;
  std::uint64_t dropped_binary_ = 0;
  std::uint64_t dropped_events_ = 0;
};

}  // namespace velkor::shell
