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

// The binary channel a page registered with ipc_subscribe.
class Channel {
 public:
  virtual ~Channel() = default;
  // Queues one binary message; never blocks. False when the page is gone. The message's
  // storage goes back to its pool once it has been written or dropped.
  virtual bool send(MessageBuffer message) = 0;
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
