// The command registry: one entry per command name (where it runs, which windows may call it,
// its body), argument reading with the shell's texts, the command thread (one call at a time,
// in arrival order), the task runtime and the one answer-once and error-text rule.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/json_bytes.hpp"
#include "lib/json_read.hpp"
#include "lib/panic.hpp"
#include "lib/task_pool.hpp"

namespace velkor {

// A command's answer: a JSON value, or an error text for the user.
struct Outcome {
  bool ok = true;
  Json value;  // null for an empty result
  std::string error;
  // The value already written as JSON text, for records whose key order is fixed (a Json
  // object sorts its keys); when set, it is sent instead of `value`.
  std::string value_text;
  // Set instead of `value` for a byte array, which the shell writes as its array of numbers
  // without building a JSON tree.
  std::optional<std::vector<std::uint8_t>> bytes;
  // A failure for lack of memory whose text could not be made yet: the answer's writer makes
  // it (out_of_memory_text).
  bool short_of_memory = false;

  static Outcome success(Json v = nullptr) {
    Outcome o;
    o.value = std::move(v);
    return o;
  }
  // A writer of value text reserves this much beyond the value: the answer's envelope is
  // then written around it in its own storage.
  static constexpr std::size_t kEnvelopeRoom = 160;
  static Outcome success_text(std::string json) {
    Outcome o;
    o.value_text = std::move(json);
    return o;
  }
  static Outcome success_bytes(std::vector<std::uint8_t> b) {
    Outcome o;
    o.bytes = std::move(b);
    return o;
  }
  static Outcome failure(std::string text) {
    Outcome o;
    o.ok = false;
    o.error = std::move(text);
    return o;
  }
  // The value as a tree, whichever way it was given.
  Json json() const {
    if (bytes) return Json(*bytes);
    return value_text.empty() ? value : parse_json(value_text);
  }
};

// Whether an answer finds room, and where it does not, which window's unread answers take it.
struct AnswerRoom {
  bool fits = true;
  // The label of the window whose pages hold the most; empty: the caller's own window.
  std::string held_by;
  // That window's title as its user sees it (a desktop widget's name); empty where none is known.
  std::string held_by_title;
};

// One call from a page.
struct Call {
  // Whatever the caller needs to last exactly as long as the call, its arguments included
  // (declared first, so it goes last).
  std::shared_ptr<void> keep;
  std::string cmd;
  Json args;                 // the call's arguments; anything but an object is a "bytes payload"
  std::string window;        // label of the calling window ("main", "aiwidget-…")
  bool own_browser = false;  // the page runs in the browser the program started with its own settings
  // Turns a channel reference found in the arguments into the page's channel (null if none).
  std::function<ChannelHandle(const Json&)> resolve_channel;
  // Answers the call; the dispatcher calls it exactly once.
  std::function<void(Outcome)> respond;
  // Byte arrays of `args` read from the text apart (see lift_byte_args); `args` has null
  // under their keys. Freed before `respond`'s captures.
  LiftedBytes lifted;
  // Whether an answer of this many bytes may be made for this caller now (see
  // Invocation::ensure_answer_room); unset: always.
  std::function<AnswerRoom(std::size_t answer_bytes)> room_for_answer;
};

// Thrown while reading arguments; what() is the complete text for the page.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a call's arguments by key, in the order the body asks for them.
class ArgReader {
 public:
  ArgReader(std::string cmd, const Json& args, const LiftedBytes* lifted = nullptr)
      : cmd_(std::move(cmd)), args_(args), lifted_(lifted) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;  // absent or null -> nullopt
  std::uint64_t u64(std::string_view key) const;
  double f64(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  // Reads a record (or any value) with a reader that throws JsonReadError.
  template <typename F>
  auto with(std::string_view key, F&& read) const -> decltype(read(std::declval<const Json&>())) {
    const Json& v = require(key);
    try {
      return read(v);
    } catch (const JsonReadError& e) {
      throw fail(key, e.what());
    }
  }
  const Json& require(std::string_view key) const;  // the raw value; absent -> missing-key text
  const std::string& command() const { return cmd_; }

  ArgError fail(std::string_view key, std::string_view message) const;

 private:
  const Json* find(std::string_view key) const;
  const std::vector<std::uint8_t>* find_lifted(std::string_view key) const;
  std::string cmd_;
  const Json& args_;
  const LiftedBytes* lifted_;
  // A lifted array some reader wants as JSON (to say what is wrong with it).
  mutable std::map<std::string, Json, std::less<>> as_json_;
};

// The answer to a call that ran out of memory ("命令 <name> 内存不足，未能完成。").
std::string out_of_memory_text(std::string_view cmd);
// The answer to a call whose answer finds no room: answers that other pages have not read
// take it up, most of them in the window `held_by` (a label; empty: the caller's own), named
// as its user sees it: by its title where it has one.
std::string no_answer_room_text(std::string_view cmd, std::string_view held_by, std::string_view held_by_title = {});
// The answer to a call whose message came in too slowly for the time its size allows, while
// other pages' calls waited for its turn.
std::string too_slow_text(std::string_view cmd);

// What a body gets besides its arguments.
class CommandTable;

struct Invocation {
  CommandTable& table;
  const Call& call;
  ArgReader args;
  AppHandle app;
  std::uint64_t task_id = 0;  // 0 on the command thread

  // Runs blocking work on the blocking pool and waits for it. A fatal error or cancellation
  // of that job is answered with the runtime's task-failure texts (thrown as ArgError-like
  // TaskFailure, which the dispatcher turns into the call's error).
  template <typename F>
  auto blocking(F&& job) -> decltype(job());

  ChannelHandle channel(std::string_view key) const;
  // Called by a body that knows the size of the answer it is about to make (a file's
  // contents, a window of the capture), before making it: ends the call with
  // no_answer_room_text when the caller has no room for an answer of that size.
  void ensure_answer_room(std::size_t answer_bytes) const;
};

// Thrown by Invocation::ensure_answer_room.
class NoAnswerRoom : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TaskFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a command's body runs.
enum class Runs {
  Thread,  // the command thread: one call at a time, in arrival order
  Task,    // the task pool
  Lane,    // the task pool, one call at a time in arrival order among the entries of one lane
  Caller,  // at once on the thread that hands the call over (answers that never wait)
};

using CommandHandler = std::function<Outcome(Invocation&)>;

struct CommandEntry {
  std::string name;
  Runs runs = Runs::Thread;
  CommandHandler handler;
  // Which windows may call it, by label; empty: every window. A refused call is answered
  // "窗口“<label>”没有调用“<name>”的权限。" before its body is reached.
  std::function<bool(std::string_view window)> window_may;
  // Task and Lane: what the fatal-error log calls the pool thread while the body runs; for a
  // Lane also the lane's name.
  std::optional<std::string> thread;
  // Its arguments cost many times their text once read (thousands of small records): the
  // shell reads such calls a few at a time for the whole program. Only for Task and Lane
  // commands, whose calls never wait for their page.
  bool heavy_args = false;
  // Lane only: runs on the dispatching thread as the call arrives, before it waits for its
  // turn, so that what runs ahead of it on the lane can learn of it (a close cuts short the
  // write it would otherwise wait behind). What it returns runs once the call is over: after
  // its body and answer, or when the call is refused.
  std::function<std::function<void()>()> on_arrival;
};

class CommandTable {
 public:
  using Handler = CommandHandler;

  explicit CommandTable(AppHandle app = nullptr, TaskPoolLimits task_limits = {});
  void set_app(AppHandle app) { app_ = std::move(app); }
  ~CommandTable();

  // Registers a command, beside its body; at start-up, before any call is dispatched. Panics
  // for a name given twice or an entry without a body.
  void add(CommandEntry entry);
  // The same for a body that every window may call.
  void bind(std::string_view name, Runs runs, Handler handler);

  // The entry registered under this name (byte for byte), or null.
  const CommandEntry* find(std::string_view name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

  // Hands a call to its command. Returns false when no command has the name; the shell then
  // rejects the call with not_found_text(). Never blocks the caller, except for a Caller
  // command's body. Every call it takes is answered exactly once; a call the task pool refuses
  // is answered with kTaskPoolBusyText.
  bool dispatch(Call call);
  static std::string not_found_text(std::string_view name);

  // Runs calls of the command thread on the calling thread until stop().
  void run_command_thread();
  void stop();

  // Blocking pool used by Invocation::blocking. Kept apart from the task pool, whose
  // workers wait for it.
  std::uint64_t next_task_id() { return ++task_counter_; }
  void post_blocking(std::function<void()> job);

  // The pool that runs Task and Lane commands; the shell parses large page messages on it too.
  TaskPool& tasks() { return *tasks_; }

  AppHandle app() const { return app_; }

 private:
  class Lane;
  void run_call(const CommandEntry& entry, const Call& call, std::uint64_t task_id);

  AppHandle app_;
  std::map<std::string, CommandEntry, std::less<>> entries_;
  std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
  std::atomic<std::uint64_t> task_counter_{0};

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;

  struct BlockingPool;
  std::unique_ptr<BlockingPool> pool_;
  std::unique_ptr<TaskPool> tasks_;  // its jobs use everything above
};

template <typename F>
auto Invocation::blocking(F&& job) -> decltype(job()) {
  using R = decltype(job());
  const std::uint64_t id = table.next_task_id();
  auto task = std::make_shared<std::packaged_task<R()>>([job = std::forward<F>(job)]() mutable -> R {
    try {
      return job();
    } catch (const PanicError&) {
      throw;  // already logged
    } catch (const std::exception& e) {
      write_panic_log(std::nullopt, std::string(e.what()));
      throw;
    }
  });
  auto fut = task->get_future();
  table.post_blocking([task]() { (*task)(); });
  try {
    return fut.get();
  } catch (const std::future_error&) {
    throw TaskFailure("task " + std::to_string(id) + " was cancelled");
  } catch (const std::exception& e) {
    if (dynamic_cast<const ArgError*>(&e) || dynamic_cast<const TaskFailure*>(&e)) throw;
    throw TaskFailure("task " + std::to_string(id) + " panicked with message " + debug_quote(e.what()));
  } catch (...) {
    throw TaskFailure("task " + std::to_string(id) + " panicked");
  }
}

}  // namespace velkor
