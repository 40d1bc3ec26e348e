// The connected pages as the rest of the program sees them, the App the commands and
// workers use, and the handling of one text message from a page. No networking here: the
// server (server.cpp and its two sessions) owns the sockets and calls into this.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "shell/answer_tally.hpp"
#include "shell/emit_budget.hpp"
#include "shell/outbox.hpp"

namespace velkor::shell {

// How much one page may have waiting. Answers are never dropped: a page that does not read
// them holds back its own calls instead.
struct CallFlowLimits {
  // Answer bytes not written out yet (AnswerTally). While a page's own are more than this,
  // no call of the page starts and nothing more is read from it.
  std::size_t answer_budget = 32u << 20;
  // What every page's together may take: a large answer that fits neither what is left of it
  // nor its window's share of it is refused while other pages hold theirs (AnswerTally::fits).
  std::size_t answer_room = 256u << 20;
  // Calls read but waiting for the command thread; beyond these, reading stops. The bytes of
  // the calls that run elsewhere (task pool, lanes) count too until they are answered.
  std::size_t max_held_calls = 64;
  std::size_t max_held_bytes = 64u << 20;
};

// One page connection: its window label, its outbound queue and its calls that wait for the
// command thread. Those start one at a time, in arrival order, each once the previous one
// was answered and the page's answers not written out yet fit the budget.
class Endpoint {
 public:
  // `answers` is the program's one tally, shared by every page; `emit_room` the room of the
  // page's window (EmitRooms::of_window); `openers` the windows that opened the page's window,
  // the nearest first (its part of the answer room comes out of theirs).
  Endpoint(std::string window, OutboxLimits limits, CommandTable& table, CallFlowLimits flow,
           std::shared_ptr<const AnswerTally> answers, std::shared_ptr<EmitRoom> emit_room, bool own_browser = false,
           const std::vector<std::string>& openers = {})
      : window_(std::move(window)),
        own_browser_(own_browser),
        outbox_(limits),
        table_(table),
        flow_limits_(flow),
        answers_(std::move(answers)),
        own_answers_(answers_->page(window_, openers)),
        emits_(std::move(emit_room)) {}
  virtual ~Endpoint() = default;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Queues a message for this page; never waits. False when the page is gone.
  bool deliver(OutMessage message);
  // Queues an answer, counted in the tally until it is written out.
  bool deliver_answer(std::string text);
  // Whether an answer of `bytes` may be made for this page now (AnswerTally::fits).
  AnswerRoom room_for_answer(std::size_t bytes) const;
  const std::string& window() const { return window_; }
  // The page runs in the browser the program started with its own settings.
  bool own_browser() const { return own_browser_; }
  Outbox& outbox() { return outbox_; }
  // What the page's emits to every page may still cost (its window's room).
  EmitBudget& emits() { return emits_; }
  // After this, nothing wakes the writer any more (the server is going away).
  void detach();
  std::uint64_t malformed() const { return malformed_.load(); }
  void count_malformed() { ++malformed_; }

  // A call for the command thread (its respond must end in answered()); `text_bytes` is
  // the size of the message it came in.
  void hold(Call call, std::size_t text_bytes);
  void answered();
  // A call that runs off the command thread starts at once; the `text_bytes` of its message
  // count as held from begin_running() until end_running() (its answer), so that a page cannot
  // pile up large calls on the pool.
  void begin_running(std::size_t text_bytes);
  void end_running(std::size_t text_bytes);
  // Starts the next held call when it may start; the writer calls it after each message,
  // and after an answer was written out.
  void pump();
  // False while the page's calls or unread answers are over the limits: read nothing more.
  bool accepting() const;

 protected:
  // Makes the writer send what is queued; called on the producer's thread.
  virtual void wake() = 0;
  // Closes the connection for good (the session ended); any thread.
  virtual void disconnect() = 0;
  friend class Hub;
  // accepting() may have turned true; called on any thread.
  virtual void wake_reader() {}
  // The title a window of that label shows (a desktop widget's name), where the server knows one.
  virtual std::optional<std::string> window_title(const std::string&) const { return std::nullopt; }

 private:
  const std::string window_;
  const bool own_browser_;
  Outbox outbox_;
  CommandTable& table_;
  const CallFlowLimits flow_limits_;
  const std::shared_ptr<const AnswerTally> answers_;
  const std::shared_ptr<AnswerBytes> own_answers_;
  mutable std::mutex flow_mutex_;
  std::deque<std::pair<Call, std::size_t>> held_;
  std::size_t held_bytes_ = 0;
  std::size_t running_bytes_ = 0;
  bool in_flight_ = false;
  std::mutex wake_mutex_;
  bool attached_ = true;
  std::atomic<std::uint64_t> malformed_{0};
  EmitBudget emits_;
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
  // The same to the pages of one window label alone; false when none is connected.
  bool send_to_window(std::string_view label, std::shared_ptr<const std::string> text);
  void detach_all();
  // Closes every page's connection.
  void disconnect_all();
  HubCounters counters() const;
  // True while a page of the window with this label is connected.
  bool has_window(std::string_view label) const;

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
  // {event, payload} to the pages of one window label alone (what no other page may read);
  // false when none is connected.
  bool emit_to_window(std::string_view label, std::string_view event, const Json& payload);
  const std::shared_ptr<Hub>& hub() const { return hub_; }

 private:
  std::shared_ptr<Hub> hub_;
};

// Wire forms. An answer's id is written as the page wrote it (dump_as_written); a byte-array
// answer is written without a JSON tree; a value given as text is wrapped in place (its text
// may be megabytes).
std::string encode_answer(const Json& id, Outcome outcome);
std::string encode_event(std::string_view event, const Json& payload);
std::string encode_event_text(std::string_view event, const std::string& payload_json);

// The binary sink of one page, handed to commands for a {"__channel__": k} reference.
class EndpointChannel final : public Channel {
 public:
  EndpointChannel(std::weak_ptr<Endpoint> endpoint, std::uint64_t key) : endpoint_(std::move(endpoint)), key_(key) {}
  bool send(MessageBuffer message) override;
  bool send_summary(MessageBuffer message, bool first) override;
  std::uint64_t key() const { return key_; }

 private:
  std::weak_ptr<Endpoint> endpoint_;
  std::uint64_t key_;
};

// The text of events::kEmitRefused when a page emits more than its budget lets it.
std::string emit_refused_text(std::string_view event);

// The text a page's emit under a back-end event's area (events::is_back_end_event) is refused with.
std::string reserved_event_text(std::string_view event);

// Page messages from this size on are large: the server handles them on the task pool, and
// once the call one of them made is gone, the allocator's free memory goes back to the system.
inline constexpr std::size_t kLargeMessageBytes = 1u << 20;

// One text frame from a page: a call {id, cmd, args} goes to the command table (answered
// exactly once on this endpoint; calls for the command thread wait their turn in hold()), an
// emit {emit, payload} goes to every page while the page's emit budget has room for it (else
// it is dropped and the page alone is told; so is one under a back-end name). Text that is not
// one of these is counted and ignored.
// `keep` is let go once the call the text makes is gone (at once when it makes none).
void handle_page_text(std::string_view text, const std::shared_ptr<Endpoint>& endpoint, CommandTable& table, Hub& hub,
                      std::shared_ptr<void> keep = nullptr);

// A call that could not be read (`text` may be only its start): answered with `why` of the
// command its top names ("命令 <name> 内存不足，未能完成。" for lack of memory) and the id its top
// gives; without one, it counts as malformed.
void answer_unread_call(std::string_view text, Endpoint& endpoint,
                        std::string (*why)(std::string_view cmd) = out_of_memory_text);

// Queues the answer of call `id` of `cmd`; short of memory for it, tries again for a while,
// then as the memory text (throws std::bad_alloc only when that never found room).
void deliver_answer_of(Endpoint& endpoint, const Json& id, std::string_view cmd, Outcome outcome);
// Takes the memory kept back for those answers (else taken by the first that needs it).
void keep_memory_reserve();

// Whether the text is a call of a command whose arguments are heavy (CommandEntry::heavy_args),
// as far as a scan of its top tells.
bool is_heavy_call(std::string_view text, const CommandTable& table);

}  // namespace velkor::shell
