/*
 * Takes a call from its command name to one answer. dispatch finds the entry, checks the calling
 * window and hands the call to the caller's thread, the command queue, the task pool or a lane. On
 * each route run_call builds the Invocation, runs the handler and turns the exceptions it catches
 * into failure outcomes. Jobs share ownership of the Call, and its wrapped respond lets the first
 * answer win. The entry and lane maps are read without a lock, so registration has to be finished
 * before calls arrive.
 */
#include "lib/command.hpp"

#include <new>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace velkor {

// Four threads: a fifth blocking job waits until one of the others ends. A job that itself waits
// on this pool holds a thread meanwhile.
struct CommandTable::BlockingPool {
  boost::asio::thread_pool pool{4};
};

namespace {

// Answers a call exactly once; dropped unanswered (a job destroyed unrun), it still answers.
std::function<void(Outcome)> answer_once(std::function<void(Outcome)> respond) {
  // Shared because std::function needs copyable callables. The destructor runs when the last copy
  // of respond goes, which is how a dropped job is noticed.
  struct Once {
    explicit Once(std::function<void(Outcome)> r) : respond(std::move(r)) {}
    ~Once() { answer(Outcome::failure("服务异常结束，未能完成请求。")); }
    void answer(Outcome out) {
      // The atomic exchange settles a race between threads: one caller sees false and answers,
      // later answers are discarded silently.
      if (done.exchange(true)) return;
      if (respond) respond(std::move(out));
    }
    std::function<void(Outcome)> respond;
    std::atomic<bool> done{false};
  };
  auto once = std::make_shared<Once>(std::move(respond));
  return [once](Outcome out) { once->answer(std::move(out)); };
}

Outcome busy() { return Outcome::failure(std::string(kTaskPoolBusyText)); }

// The answer to a body that failed with something other than an argument or task error.
Outcome internal_failure(const std::string& cmd, std::uint64_t task_id, const std::string& what) {
  // Id 0 means the call ran off the task pool, so there is no task to name.
  if (task_id)
    return Outcome::failure("task " + std::to_string(task_id) + " panicked with message " + debug_quote(what));
  return Outcome::failure("命令 " + cmd + " 内部错误: " + what);
}

}  // namespace

// Runs jobs one after another in the order they were posted, on a pool thread that lives
// while there is work (the page saves the key on every change, and the last save must win).
class CommandTable::Lane : public std::enable_shared_from_this<Lane> {
 public:
  explicit Lane(std::string name) : name_(std::move(name)) {}

  // False when the pool refused to start the lane; the job is then dropped unrun.
  bool post(TaskPool& tasks, std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A running drain will pick the job up. It clears running_ under this same mutex, so no job
    // can slip in between its last look and its exit.
    if (running_) return true;
    running_ = true;
    // The captured pointer keeps the lane alive until drain returns.
    if (tasks.submit(name_, [self = shared_from_this()] { self->drain(); })) return true;
    running_ = false;
    // The lock was held throughout, so the last job is still the one pushed above.
    auto refused = std::move(jobs_.back());
    jobs_.pop_back();
    // Locals die in reverse order, so without this unlock the job, and whatever its captures run
    // on destruction, would go under the mutex.
    lock.unlock();
    return false;  // `refused` goes here, outside the lock
  }

 private:
  void drain() {
    for (;;) {
      // Declared outside the locked block: the job runs and is destroyed without the lock, and
      // before the next one starts.
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();  // run_call answers every failure itself
    }
  }
  std::string name_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

// ---- argument reading ----

const std::vector<std::uint8_t>* ArgReader::find_lifted(std::string_view key) const {
  if (!lifted_ || !args_.is_object()) return nullptr;
  auto it = lifted_->find(key);
  return it == lifted_->end() ? nullptr : &it->second;
}

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  // Lifted keys come first because args_ holds null under them. The JSON form is built on first
  // request and cached; map nodes do not move, so returned pointers stay valid as long as the
  // reader. The cache has no lock, so a reader belongs to one thread.
  if (const auto* bytes = find_lifted(key)) {
    auto it = as_json_.find(key);
    if (it == as_json_.end()) it = as_json_.emplace(std::string(key), Json(*bytes)).first;
    return &it->second;
  }
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

ArgError ArgReader::fail(std::string_view key, std::string_view message) const {
  return ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + std::string(message));
}

const Json& ArgReader::require(std::string_view key) const {
  if (!args_.is_object()) {
    throw fail(key, "command " + cmd_ + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
  }
  const Json* v = find(key);
  // For key "path" of command "open" the page gets: invalid args `path` for command `open`:
  // command open missing required key path.
  if (!v) throw fail(key, "command " + cmd_ + " missing required key " + std::string(key));
  return *v;
}

std::string ArgReader::text(std::string_view key) const { return with(key, read_string); }

std::optional<std::string> ArgReader::opt_text(std::string_view key) const {
  // Arguments that are no object fall through to with(), whose require() throws; otherwise a bytes
  // payload would pass for an absent key.
  if (args_.is_object() && !find(key)) return std::nullopt;
  return with(key, read_opt_string);
}

std::uint64_t ArgReader::u64(std::string_view key) const { return with(key, read_u64); }
double ArgReader::f64(std::string_view key) const { return with(key, read_f64); }
std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
  // Copied straight from the lifted bytes, with no JSON detour. The call is const, so a body may
  // read the key again.
  if (const auto* lifted = find_lifted(key)) return *lifted;
  return with(key, read_byte_list);
}

ChannelHandle Invocation::channel(std::string_view key) const {
  const Json& v = args.require(key);
  // Without a resolver any value is refused as not being a channel.
  ChannelHandle ch = call.resolve_channel ? call.resolve_channel(v) : nullptr;
  if (!ch) throw args.fail(key, "invalid type: " + describe_unexpected(v) + ", expected a channel");
  return ch;
}

void Invocation::ensure_answer_room(std::size_t answer_bytes) const {
  if (!call.room_for_answer) return;
  const AnswerRoom room = call.room_for_answer(answer_bytes);
  if (!room.fits) throw NoAnswerRoom(no_answer_room_text(call.cmd, room.held_by, room.held_by_title));
}

// ---- table ----

CommandTable::CommandTable(AppHandle app, TaskPoolLimits task_limits)
    : app_(std::move(app)), pool_(std::make_unique<BlockingPool>()), tasks_(std::make_unique<TaskPool>(task_limits)) {}

// stop() only signals the command thread and does not wait for it, so run_command_thread must have
// returned before destruction starts.
CommandTable::~CommandTable() {
  stop();
  tasks_.reset();  // tasks may still hand work to the blocking pool
  pool_->pool.join();
}

void CommandTable::add(CommandEntry entry) {
  if (!entry.handler) panic("command without a body: " + entry.name);
  if ((entry.runs == Runs::Lane) && !entry.thread) panic("lane command without a lane: " + entry.name);
  if (entry.heavy_args && entry.runs != Runs::Task && entry.runs != Runs::Lane)
    panic("heavy arguments off the task pool: " + entry.name);
  if (entry.on_arrival && entry.runs != Runs::Lane) panic("arrival step off a lane: " + entry.name);
  // Entries naming the same lane share one Lane, which is what orders their calls. Creating it
  // here lets dispatch use at().
  if (entry.runs == Runs::Lane && !lanes_.count(*entry.thread))
    lanes_.emplace(*entry.thread, std::make_shared<Lane>(*entry.thread));
  // Copied first, because entry is moved away before the panic text may need its name.
  const std::string key = entry.name;
  if (!entries_.emplace(key, std::move(entry)).second) panic("command registered twice: " + key);
}

void CommandTable::bind(std::string_view name, Runs runs, Handler handler) {
  // No thread name is set, so add() panics if this is used with Runs::Lane.
  add(CommandEntry{std::string(name), runs, std::move(handler), nullptr, std::nullopt});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);  // byte for byte: no case folding, no trimming
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::string CommandTable::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string out_of_memory_text(std::string_view cmd) { return "命令 " + std::string(cmd) + " 内存不足，未能完成。"; }

std::string no_answer_room_text(std::string_view cmd, std::string_view held_by, std::string_view held_by_title) {
  // never the internal label: the windows show their titles
  const std::string where = held_by.empty()          ? std::string("本窗口")
                            : held_by == "main"      ? std::string("主窗口")
                            : !held_by_title.empty() ? "挂件窗口“" + std::string(held_by_title) + "”"
                                                     : std::string("另一个挂件窗口");
  return "命令 " + std::string(cmd) + " 未执行：其他页面尚未读取的回答过多（多在" + where + "），请稍后再试。";
}

std::string too_slow_text(std::string_view cmd) {
  return "命令 " + std::string(cmd) + " 未执行：调用内容传送过慢，未能在限定时间内收完，请重试。";
}

void CommandTable::run_call(const CommandEntry& entry, const Call& call, std::uint64_t task_id) {
  Outcome out;
  // The reader keeps references to the call's arguments, so the Call must outlive the handler.
  Invocation inv{*this, call, ArgReader(call.cmd, call.args, &call.lifted), app_, task_id};
  try {
    out = entry.handler(inv);
  } catch (const NoAnswerRoom& e) {
    out = Outcome::failure(e.what());
  } catch (const ArgError& e) {
    out = Outcome::failure(e.what());
  } catch (const TaskFailure& e) {
    out = Outcome::failure(e.what());
  } catch (const PanicError& e) {
    out = internal_failure(call.cmd, task_id, e.what());  // already logged
  } catch (const std::bad_alloc&) {
    // Memory that this one call needed; the program goes on. The text itself may find no
    // room at first: the memory the body held is free once the catch is left.
    try {
      out = Outcome::failure(out_of_memory_text(call.cmd));
    } catch (const std::bad_alloc&) {
      // An empty string needs no allocation; the flag asks the answer's writer for the text.
      out = Outcome::failure(std::string());
      out.short_of_memory = true;
    }
  } catch (const std::exception& e) {
    write_panic_log(std::nullopt, std::string(e.what()));
    out = internal_failure(call.cmd, task_id, e.what());
  }
  if (call.respond) call.respond(std::move(out));
}

bool CommandTable::dispatch(Call call) {
  const CommandEntry* entry = find(call.cmd);
  if (!entry) return false;
  // Wrapped only once the name is known: for an unknown command the guard would answer too,
  // besides the rejection that follows a false return.
  call.respond = answer_once(std::move(call.respond));
  if (entry->window_may && !entry->window_may(call.window)) {
    call.respond(Outcome::failure("窗口“" + call.window + "”没有调用“" + call.cmd + "”的权限。"));
    return true;
  }
  // On the heap because queued jobs outlive this function and must be copyable.
  auto shared = std::make_shared<Call>(std::move(call));
  switch (entry->runs) {
    case Runs::Caller:
      run_call(*entry, *shared, 0);
      break;
    case Runs::Thread: {
      std::lock_guard lk(queue_mutex_);
      queue_.push_back([this, entry, shared]() { run_call(*entry, *shared, 0); });
      queue_cv_.notify_one();
      break;
    }
    case Runs::Task:
    case Runs::Lane: {
      const std::uint64_t id = next_task_id();
      // Held by the job: runs when the job is gone, run or dropped unrun.
      std::shared_ptr<void> after;
      if (entry->runs == Runs::Lane && entry->on_arrival) {
        // A shared_ptr holding null still runs its deleter when the last owner goes. This local
        // copy is an owner too, so on refusal the step runs after the busy answer.
        if (auto over = entry->on_arrival()) after = std::shared_ptr<void>(nullptr, [over](void*) { over(); });
      }
      auto job = [this, entry, shared, id, after]() { run_call(*entry, *shared, id); };
      const bool taken = entry->runs == Runs::Task ? tasks_->submit(entry->thread, std::move(job))
                                                   : lanes_.at(*entry->thread)->post(*tasks_, std::move(job));
      // `shared` is still held here, so dropping the job has not yet triggered the guard's own
      // text and the page gets the busy one.
      if (!taken) shared->respond(busy());
      break;
    }
  }
  return true;
}

void CommandTable::run_command_thread() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(queue_mutex_);
      // After stop() the wait no longer blocks, but the loop returns only on an empty queue: with
      // three calls queued, all three still run.
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // Taken out under the lock and run without it, so dispatch can keep queueing during a long
      // body.
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::bad_alloc&) {
      // Out of memory while answering: the call's answer-once guard answers it as it goes.
    }
  }
}

void CommandTable::stop() {
  std::lock_guard lk(queue_mutex_);
  // Set under the mutex, so the command thread cannot miss it between testing the condition and
  // going to sleep.
  stopping_ = true;
  queue_cv_.notify_all();
}

// Invocation::blocking posts a packaged_task, which stores the job's exception in its future
// instead of letting it leave the pool thread.
void CommandTable::post_blocking(std::function<void()> job) { boost::asio::post(pool_->pool, std::move(job)); }

}  // namespace velkor
