// What the back end sees of the shell: events to every window and the page's binary channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_read.hpp"
#include "lib/message_buffer.hpp"

namespace velkor {

// The one-byte message a channel puts where it dropped messages for a page that reads too
// slowly (the bus's layout names it too).
inline constexpr std::uint8_t kChannelGapMark = 5;
// The first byte of a copy of the newest summary that a channel writes ahead of the messages
// still waiting for a slow page (the rest of it is the summary's), so the page learns the
// totals before it has read all they count (the bus's layout names it too).
inline constexpr std::uint8_t kChannelPreviewMark = 6;

// The binary channel a page registered with ipc_subscribe.
class Channel {
 public:
  virtual ~Channel() = default;
  // Queues one binary message; never blocks. False when the page is gone. The message's
  // storage goes back to its pool once it has been written or dropped. A channel that drops
  // messages for a slow page puts a gap mark where it did.
  virtual bool send(MessageBuffer message) = 0;
  // Queues a summary of what was sent so far, after the messages sent before it. Never
  // dropped; while one waits, the newest takes the place of those after it. It is only
  // written once the channel has dropped a message, unless `first` (the first of a
  // registration). While messages wait for the page, a channel may also write a copy of the
  // newest one ahead of them (kChannelPreviewMark). A channel that never drops messages has
  // no use for it.
  virtual bool send_summary(MessageBuffer message, bool first) {
    (void)message;
    (void)first;
    return true;
  }
};

// The application handle commands and workers use to reach the pages. State objects are
// not found through it: start-up hands each part what it uses.
class App {
 public:
  virtual ~App() = default;
  // Sends {event, payload} to every connected window; never waits for a page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The same with a payload already written as JSON text, for records whose key order is
  // fixed (a Json object would sort its keys).
  virtual void emit_text(std::string_view event, const std::string& payload_json) {
    emit(event, parse_json(payload_json));
  }
};

using AppHandle = std::shared_ptr<App>;
using ChannelHandle = std::shared_ptr<Channel>;

// An App that drops everything (benchmarks, tests that do not look at events).
class NullApp final : public App {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace velkor
