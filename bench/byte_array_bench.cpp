// Large byte arrays through the real executable: read_binary_file of a 60 MiB file and
// save_binary_file of a 62 MiB message. Each run starts a fresh program and reports its peak
// and settled memory and the longest wait another page saw for a quick call meanwhile.
//
//   VELKOR_EXE=build/velkor-rezu build/byte_array_bench
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "tests/common/random_bytes.hpp"
#include "tests/common/ws_client.hpp"

namespace {

using velkor::testing::ExeProcess;
using velkor::testing::Json;
using velkor::testing::random_bytes;
using velkor::testing::WsClient;
using velkor::testing::WsOptions;
using Clock = std::chrono::steady_clock;

// Measures what moving a very large JSON message costs the real program in time, in memory and in
// delay to others. Each benchmark builds one command as text and hands it to measure, which starts
// the program, sends the text on one connection and lets a Prober call repeatedly on a second. The
// Prober has to be stopped before it is destroyed, as its thread is still running until then.
// report passes the figures on, and each benchmark deletes its working folder at the end.
std::string exe_path() {
  const char* e = std::getenv("VELKOR_EXE");
  return e && *e ? e : "./velkor-rezu";
}

double status_mib(const ExeProcess& exe, const std::string& key) {
  return static_cast<double>(exe.status(key)) / 1024.0;
}

// Another page calling a quick service over and over; the longest wait for an answer.
class Prober {
 public:
  explicit Prober(ExeProcess& exe) : ws_(exe.connect("aiwidget-probe")) {
    // A first call outside the loop, so the cost of getting connected is not taken for a stall.
    ws_->call("shell:version");
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto t0 = Clock::now();
        ws_->call("shell:version", Json::object(), std::chrono::minutes(5));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Only this thread writes worst_ms_, so a separate test and store lose nothing.
        if (ms > worst_ms_) worst_ms_ = ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  double stop() {
    stop_ = true;
    // The join waits for a call still in flight, so a stall that is under way is counted too.
    thread_.join();
    return worst_ms_;
  }

 private:
  std::unique_ptr<WsClient> ws_;
  std::atomic<bool> stop_{false};
  std::atomic<double> worst_ms_{0};
  std::thread thread_;
};

struct Figures {
  double seconds = 0, peak_mib = 0, settled_mib = 0, stall_ms = 0;
};

// Sends `text` on a page of its own and waits for the answer, probing meanwhile.
Figures measure(const std::string& text, std::size_t expected_min_answer) {
  ExeProcess exe(exe_path());
  WsOptions o;
  o.cookie = exe.cookie();
  o.raw_text = true;
  WsClient ws(exe.port(), o);
  Prober prober(exe);
  Figures f;
  const auto t0 = Clock::now();
  ws.send_text(text);
  // Events may come ahead of the answer. Texts that begin with {"event" are passed over, and the
  // clock runs until the first other text.
  std::string answer = ws.next_text(std::chrono::minutes(5));
  while (answer.rfind("{\"event\"", 0) == 0) answer = ws.next_text(std::chrono::minutes(5));
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.peak_mib = status_mib(exe, "VmHWM");
  f.stall_ms = prober.stop();
  // With the probing over, an idle second lets memory fall back before the settled figure is read.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.settled_mib = status_mib(exe, "VmRSS");
  if (answer.size() < expected_min_answer || answer.find("\"err\"") != std::string::npos) {
    throw std::runtime_error("unexpected answer: " + answer.substr(0, 200));
  }
  return f;
}

void report(benchmark::State& state, const Figures& f) {
  state.SetIterationTime(f.seconds);
  state.counters["peak_MiB"] = f.peak_mib;
  state.counters["settled_MiB"] = f.settled_mib;
  state.counters["stall_ms"] = f.stall_ms;
}

std::filesystem::path work_dir() {
  auto d = std::filesystem::temp_directory_path() / ("velkor-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

void BM_ReadBinaryFile60MiB(benchmark::State& state) {
  const auto path = work_dir() / "read.bin";
  const auto bytes = random_bytes(60u << 20);
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // program is asked to read it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string call = R"({"id":1,"cmd":"read_binary_file","args":{"path":)" + Json(path.string()).dump() + "}}";
  // At least two characters a byte, a digit and its comma: 60 MiB must give 125,829,120 or more.
  for (auto _ : state) report(state, measure(call, bytes.size() * 2));
  std::filesystem::remove_all(path.parent_path());
}

void BM_SaveBinaryFile62MiB(benchmark::State& state) {
  const auto path = work_dir() / "save.bin";
  std::string call =
      R"({"id":1,"cmd":"save_binary_file","args":{"path":)" + Json(path.string()).dump() + R"(,"content":[)";
  const auto bytes = random_bytes(17u << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) call += ',';
    call += std::to_string(bytes[i]);
  }
  call += "]}}";
  // A byte takes two to four characters with its comma (7, or 255,), so the real length is
  // reported.
  state.counters["message_MiB"] = static_cast<double>(call.size()) / (1 << 20);
  for (auto _ : state) report(state, measure(call, 10));
  std::filesystem::remove_all(path.parent_path());
}

BENCHMARK(BM_ReadBinaryFile60MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBinaryFile62MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
