// Assistant service figures against the loopback fake service:
//  - AbortToDone: time from ai_abort to "ai:done" {aborted: true} on a stalled stream;
//  - FirstChunk: time from the service writing the first event to its "ai:chunk".
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai/ai_state.hpp"
#include "ai/chat.hpp"
#include "tests/ai/fake_service.hpp"

using namespace velkor;
using namespace velkor::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Runs chat streams against a local fake service and times single events within them instead of
// whole calls. TimingApp takes the place of the application: the streaming code reports events to
// emit, which stamps them, and the benchmark loop blocks in wait_chunk or wait_final until the
// stamp exists. Stamps outlive a stream, so reset has to come before each new one. Both benchmarks
// report the gap between two stamps as manual time, which keeps connection setup out of the
// figure.
class TimingApp final : public App {
 public:
  void emit(std::string_view name, const Json&) override {
    // Taken before the lock, so waiting for the mutex adds nothing to the figure.
    const auto now = Clock::now();
    std::lock_guard lk(m_);
    // Later chunks leave the stamp alone until reset clears it.
    if (name == "ai:chunk" && !first_chunk_) first_chunk_ = now;
    if (name == "ai:done" || name == "ai:error") final_ = now;
    cv_.notify_all();
  }
  Clock::time_point wait_chunk() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return first_chunk_.has_value(); });
    return *first_chunk_;
  }
  Clock::time_point wait_final() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return final_.has_value(); });
    return *final_;
  }
  void reset() {
    std::lock_guard lk(m_);
    first_chunk_.reset();
    final_.reset();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_chunk_, final_;
};

const std::string kChunk = "data: {\"choices\":[{\"delta\":{\"content\":\"hello\"}}]}\n\n";

ai::ChatRequest request(const std::string& base) {
  ai::ChatRequest r;
  r.req_id = "bench";
  r.base_url = base;
  r.model = "m";
  r.style = ai::ApiStyle::ChatCompletions;
  r.messages = {{"user", "hi"}};
  return r;
}

void AbortToDone(benchmark::State& st) {
  FakeService svc;
  Script s;
  s.pieces = {{kChunk, 0}};
  s.stall = true;
  svc.set_script(s);
  svc.start();
  ai::AiState state;
  TimingApp app;
  for (auto _ : st) {
    app.reset();
    std::thread task([&] { ai::stream_chat(app, &state, request(svc.url())); });
    app.wait_chunk();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the transfer is now waiting
    const auto t0 = Clock::now();
    // Must be the same id that request() puts in req_id.
    state.abort("bench");
    const auto t1 = app.wait_final();
    task.join();
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(AbortToDone)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FirstChunk(benchmark::State& st) {
  // Guards written, which is set in the service's callback and read in the benchmark loop.
  std::mutex m;
  Clock::time_point written;
  FakeService svc([&](const Request&, Conn& c) {
    Script s;
    s.pieces = {{kChunk, 0}, {"data: [DONE]\n", 0}};
    play(c, s, [&](std::size_t i) {
      // Index 0 is the piece with the text; the closing [DONE] piece must not overwrite its time.
      if (i == 0) {
        std::lock_guard lk(m);
        written = c.last_write;
      }
    });
  });
  svc.start();
  ai::AiState state;
  TimingApp app;
  for (auto _ : st) {
    app.reset();
    ai::stream_chat(app, &state, request(svc.url()));
    const auto got = app.wait_chunk();
    std::lock_guard lk(m);
    st.SetIterationTime(std::chrono::duration<double>(got - written).count());
  }
}
BENCHMARK(FirstChunk)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
