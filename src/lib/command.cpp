#include "lib/command.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace velkor {

struct CommandTable::BlockingPool {
  boost::asio::thread_pool pool{4};
};

namespace {

const std::vector<std::pair<std::string, Runs>> kCommands = {
    {"list_ports", Runs::Task},       {"open_port", Runs::Task},         {"close_port", Runs::Task},
    {"send_data", Runs::Task},        {"start_record", Runs::Task},      {"stop_record", Runs::Task},
    {"open_net", Runs::Thread},       {"close_net", Runs::Thread},       {"list_local_addrs", Runs::Thread},
    {"hex_fetch", Runs::Thread},      {"hex_clear", Runs::Thread},       {"hex_search", Runs::Thread},
    {"parser_set_rules", Runs::Thread}, {"demo_start", Runs::Thread},    {"demo_stop", Runs::Thread},
    {"demo_running", Runs::Thread},   {"ipc_subscribe", Runs::Thread},   {"read_text_file", Runs::Thread},
    {"save_text_file", Runs::Thread}, {"read_binary_file", Runs::Thread}, {"save_binary_file", Runs::Thread},
    {"ai_chat", Runs::Task},          {"ai_abort", Runs::Thread},        {"ai_upload_report", Runs::Task},
    {"ai_report_endpoint", Runs::Thread},
};

}  // namespace

// ---- argument reading ----

const std::vector<std::uint8_t>* ArgReader::find_lifted(std::string_view key) const {
  if (!lifted_ || !args_.is_object()) return nullptr;
  auto it = lifted_->find(key);
  return it == lifted_->end() ? nullptr : &it->second;
}

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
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
  if (!v) throw fail(key, "command " + cmd_ + " missing required key " + std::string(key));
  return *v;
}

std::string ArgReader::text(std::string_view key) const { return with(key, read_string); }

std::optional<std::string> ArgReader::opt_text(std::string_view key) const {
  if (args_.is_object() && !find(key)) return std::nullopt;
  return with(key, read_opt_string);
}

std::uint64_t ArgReader::u64(std::string_view key) const { return with(key, read_u64); }
double ArgReader::f64(std::string_view key) const { return with(key, read_f64); }
std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
  if (const auto* lifted = find_lifted(key)) return *lifted;
  return with(key, read_byte_list);
}

ChannelHandle Invocation::channel(std::string_view key) const {
  const Json& v = args.require(key);
  ChannelHandle ch = call.resolve_channel ? call.resolve_channel(v) : nullptr;
  if (!ch) throw args.fail(key, "invalid type: " + describe_unexpected(v) + ", expected a channel");
  return ch;
}

// ---- table ----

CommandTable::CommandTable(AppHandle app, TaskPoolLimits task_limits)
    : app_(std::move(app)), pool_(std::make_unique<BlockingPool>()), tasks_(std::make_unique<TaskPool>(task_limits)) {}

CommandTable::~CommandTable() {
  stop();
  tasks_.reset();  // tasks may still hand work to the blocking pool
  pool_->pool.join();
}

const std::vector<std::pair<std::string, Runs>>& CommandTable::names() { return kCommands; }

std::optional<Runs> CommandTable::runs_of(std::string_view name) {
  for (const auto& [n, r] : kCommands) {
    if (n == name) return r;  // byte for byte: no case folding, no trimming
  }
  return std::nullopt;
}

void CommandTable::bind(std::string_view name, Handler handler) {
  if (!runs_of(name)) panic("unknown command bound: " + std::string(name));
  handlers_[std::string(name)] = std::move(handler);
}

std::string CommandTable::not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void CommandTable::run_call(const Call& call, std::uint64_t task_id) {
  Outcome out;
  auto it = handlers_.find(call.cmd);
  if (it == handlers_.end()) {
    out = Outcome::failure("命令 " + call.cmd + " 尚不可用");
  } else {
    Invocation inv{*this, call, ArgReader(call.cmd, call.args, &call.lifted), app_, task_id};
    try {
      out = it->second(inv);
    } catch (const ArgError& e) {
      out = Outcome::failure(e.what());
    } catch (const TaskFailure& e) {
      out = Outcome::failure(e.what());
    } catch (const PanicError& e) {
      out = task_id ? Outcome::failure("task " + std::to_string(task_id) + " panicked with message " + debug_quote(e.what()))
                    : Outcome::failure("命令 " + call.cmd + " 内部错误: " + e.what());
    } catch (const std::exception& e) {
      write_panic_log(std::nullopt, std::string(e.what()));
      out = task_id ? Outcome::failure("task " + std::to_string(task_id) + " panicked with message " + debug_quote(e.what()))
                    : Outcome::failure("命令 " + call.cmd + " 内部错误: " + e.what());
    }
  }
  if (call.respond) call.respond(std::move(out));
}

bool CommandTable::dispatch(Call call) {
  auto runs = runs_of(call.cmd);
  if (!runs) return false;
  auto shared = std::make_shared<Call>(std::move(call));
  if (*runs == Runs::Task) {
    const std::uint64_t id = next_task_id();
    if (!tasks_->submit(std::nullopt, [this, shared, id]() { run_call(*shared, id); })) {
      if (shared->respond) shared->respond(Outcome::failure(std::string(kTaskPoolBusyText)));
    }
  } else {
    std::lock_guard lk(queue_mutex_);
    queue_.push_back([this, shared]() { run_call(*shared, 0); });
    queue_cv_.notify_one();
  }
  return true;
}

void CommandTable::run_command_thread() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(queue_mutex_);
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void CommandTable::stop() {
  std::lock_guard lk(queue_mutex_);
  stopping_ = true;
  queue_cv_.notify_all();
}

void CommandTable::post_blocking(std::function<void()> job) { boost::asio::post(pool_->pool, std::move(job)); }

}  // namespace velkor
