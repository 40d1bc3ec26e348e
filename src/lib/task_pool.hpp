// The task pool: the threads on which task commands, slow shell services and the parse of
// large page messages run. Workers start when work waits and no worker is free, up to a
// fixed number, and end after a while without work; jobs beyond that wait in a bounded queue.
//
// A job is either run exactly once or refused at submit(): never both, never neither. A job
// is refused when the queue is full or when no worker exists and none can be started (the
// process is out of threads); the caller then answers its call with kTaskPoolBusyText.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr std::string_view kTaskPoolBusyText = "后台任务过多，暂时无法执行此请求，请稍后再试。";

struct TaskPoolLimits {
  std::size_t max_threads = 64;
  std::size_t max_queued = 512;  // jobs waiting for a worker
  std::size_t stack_bytes = 8u << 20;
  std::chrono::milliseconds idle_exit = std::chrono::seconds(30);
};

struct TaskPoolStats {
  std::size_t threads = 0;
  std::size_t queued = 0;
  std::size_t busy = 0;  // workers running a job
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolLimits limits = {});
  // Takes no new jobs, lets the workers finish what is queued and waits for them.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `job`; `thread_name` is what the fatal-error log calls the thread while it runs
  // (nullopt: unnamed). False when the job was refused; it is then destroyed unrun.
  [[nodiscard]] bool submit(std::optional<std::string> thread_name, std::function<void()> job);

  TaskPoolStats stats() const;
  const TaskPoolLimits& limits() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velkor
