#include "lib/task_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "lib/panic.hpp"

namespace velkor {

struct TaskPool::State {
  struct Job {
    std::optional<std::string> name;
    std::function<void()> body;
  };

  explicit State(TaskPoolLimits l) : limits(l) {}

  const TaskPoolLimits limits;
  mutable std::mutex mutex;
  std::condition_variable work_cv;
  std::condition_variable gone_cv;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t busy = 0;  // workers running a job; the others take the next queued ones
  bool stopping = false;
  // Workers that left their loop but may still be ending (thread-local destructors, library
  // thread state): joined at the next submit or by the pool's destructor, so that no worker
  // is still running once the pool is gone (and the process may be exiting).
  std::vector<pthread_t> ended;

  // Called with the lock held. False when the thread could not be created.
  bool start_worker(const std::shared_ptr<State>& self) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, limits.stack_bytes);
    auto* arg = new std::shared_ptr<State>(self);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, &State::entry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete arg;
      return false;
    }
    ++threads;
    return true;
  }

  static void* entry(void* p) {
    std::shared_ptr<State> self = std::move(*static_cast<std::shared_ptr<State>*>(p));
    delete static_cast<std::shared_ptr<State>*>(p);
    self->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      const bool woke = work_cv.wait_for(lock, limits.idle_exit, [&] { return !queue.empty() || stopping; });
      if (queue.empty()) {
        if (!woke || stopping) break;
        continue;
      }
      Job job = std::move(queue.front());
      queue.pop_front();
      ++busy;
      lock.unlock();
      set_current_thread_name(job.name);
      run_guarded(job.body);
      job = {};  // what the job holds goes before the next one waits
      lock.lock();
      --busy;
    }
    ended.push_back(pthread_self());
    --threads;
    if (threads == 0) gone_cv.notify_all();
  }

  // Joins the workers that have ended so far; called without the lock.
  void join_ended() {
    std::vector<pthread_t> done;
    {
      std::lock_guard lock(mutex);
      done.swap(ended);
    }
    for (pthread_t t : done) pthread_join(t, nullptr);
  }
};

TaskPool::TaskPool(TaskPoolLimits limits) : state_(std::make_shared<State>(limits)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_cv.notify_all();
  state_->gone_cv.wait(lock, [&] { return state_->threads == 0; });
  lock.unlock();
  state_->join_ended();
}

bool TaskPool::submit(std::optional<std::string> thread_name, std::function<void()> job) {
  State& s = *state_;
  s.join_ended();
  std::unique_lock lock(s.mutex);
  // Each free worker (waiting, or just started) takes one of the queued jobs.
  const std::size_t free_workers = s.threads - s.busy;
  if (s.stopping || s.queue.size() >= s.limits.max_queued + free_workers) return false;
  s.queue.push_back(State::Job{std::move(thread_name), std::move(job)});
  if (s.queue.size() > free_workers && s.threads < s.limits.max_threads && !s.start_worker(state_) && s.threads == 0) {
    // Out of threads and no worker that would ever take it. Destroyed unlocked: what it
    // holds may answer a call.
    State::Job refused = std::move(s.queue.back());
    s.queue.pop_back();
    lock.unlock();
    return false;
  }
  s.work_cv.notify_one();
  return true;
}

TaskPoolStats TaskPool::stats() const {
  std::lock_guard lock(state_->mutex);
  return TaskPoolStats{state_->threads, state_->queue.size(), state_->busy};
}

const TaskPoolLimits& TaskPool::limits() const { return state_->limits; }

}  // namespace velkor
