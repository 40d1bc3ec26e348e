// What pages can make the real executable hold, measured from outside: memory over time while
// a subscribed page stops reading, the peak of one huge answer and what pages that do not read
// their answers keep, and the time of installing many templates with another page's call meanwhile.
//
//   build/shell_limits_bench --stalled [executable]    STALL_SECONDS=180, STALL_CALL_MS=5000
//       demo traffic (the road's presets installed) at STALL_MBPS=4 into the TCP client (0:
//       none), and with STALL_DEMO=1 the program's own demo source too; a page subscribed to
//       the channel stops reading and sends a call every STALL_CALL_MS (0: none), taking turns
//       among STALL_CALLS (default "demo_running"; also hex_fetch, read_text_file, send_data,
//       shell:credential_get, shell:version); resident memory every 10 s
//   build/shell_limits_bench --text-file [executable]  TEXT_MIB=60, TEXT_PAGES=4
//       `read_text_file` of a file of control characters (each one six characters of JSON) from
//       pages that do not read, then from one that does; the time until that one's answer,
//       resident memory while the pages hold back, the peak
//   build/shell_limits_bench --templates [executable]  TEMPLATE_COUNTS="5000,10000,20000,40000,100000"
//       `parser_set_rules` with that many templates (each with a header of its own up to 65,536; two fields),
//       twice; the time until the answer, and how many `demo_running` calls another page made
//       meanwhile (one every 10 ms, each once the one before was answered), with the longest wait
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "pipeline/demo.hpp"
#include "tests/common/loopback_socket.hpp"
#include "tests/common/ws_client.hpp"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace t = velkor::testing;

double secs_since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

std::vector<int> env_counts(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  std::stringstream in(v && *v ? v : fallback);
  std::vector<int> out;
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "shell_limits_bench: %s\n", what.c_str());
  std::exit(1);
}

long mib(long kib) { return kib / 1024; }

// ---- a page that stops reading ----

// A call of the stalled page, with arguments that make it do its work.
Json stalled_call_args(const std::string& cmd, const std::string& text_file) {
  if (cmd == "hex_fetch") return Json{{"start", 0}, {"end", 65536}};
  if (cmd == "read_text_file") return Json{{"path", text_file}};
  if (cmd == "send_data") return Json{{"data", Json::array({1, 2, 3})}};
  return Json::object();
}

std::vector<std::string> env_list(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  std::stringstream in(v && *v ? v : fallback);
  std::vector<std::string> out;
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

void stalled(const std::string& exe_path) {
  const double seconds = env_number("STALL_SECONDS", 180);
  const auto call_every = std::chrono::milliseconds(static_cast<long>(env_number("STALL_CALL_MS", 5000)));
  const double mbps = env_number("STALL_MBPS", 4);
  const bool demo = env_number("STALL_DEMO", 0) != 0;
  const std::vector<std::string> calls = env_list("STALL_CALLS", "demo_running");
  const std::filesystem::path text_file =
      std::filesystem::temp_directory_path() / ("shell_limits_bench_text_" + std::to_string(::getpid()));
  std::ofstream(text_file) << std::string(4096, 'x');
  std::vector<std::string> args = {"--no-window", "--port", "0"};
  if (demo) args.push_back("--demo");
  t::ExeProcess exe(exe_path, args);
  auto control = exe.connect();
  if (!control->call("parser_set_rules", Json{{"rules", bench::road_preset_rules(VELKOR_SOURCE_DIR)}}).contains("ok"))
    fail("parser_set_rules failed");
  t::WsOptions o;
  o.cookie = exe.cookie();
  o.ticket = exe.ticket();
  o.receive_buffer = 4096;
  t::WsClient page(exe.port(), o);
  page.call("ipc_subscribe", Json{{"channel", {{"__channel__", 1}}}});

  std::uint16_t port = 0;
  const int listener = t::listen_loopback(port, 4);
  const Json opened = control->call("open_net", Json{{"config", {{"kind", "tcp-client"}, {"remoteHost", "127.0.0.1"},
                                                                 {"remotePort", port}, {"localPort", 0}}}});
  if (!opened.contains("ok")) fail("open_net: " + opened.dump());
  const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) fail("the link did not connect");
  std::vector<std::uint8_t> traffic;
  for (std::uint64_t c = 0; traffic.size() < (4u << 20); ++c) {
    const auto chunk = demo_chunk(c);
    traffic.insert(traffic.end(), chunk.begin(), chunk.end());
  }
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (!stop) {
      if (mbps <= 0 || static_cast<double>(sent) > secs_since(start) * mbps * 1e6) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const std::size_t at = sent % traffic.size();
      const std::size_t n = std::min<std::size_t>(16384, traffic.size() - at);
      if (::send(conn, traffic.data() + at, n, MSG_NOSIGNAL) <= 0) return;
      sent += n;
    }
  });

  page.pause_reading();
  std::printf("stalled page: %.0f MB/s of demo traffic%s, a call every %lld ms (0: none) of", mbps,
              demo ? " and the demo source" : "", static_cast<long long>(call_every.count()));
  for (const auto& c : calls) std::printf(" %s", c.c_str());
  std::printf("\n");
  const auto start = Clock::now();
  auto next_call = start;
  long next_report = 0;
  std::size_t turn = 0;
  while (secs_since(start) < seconds) {
    if (call_every.count() > 0 && Clock::now() >= next_call) {
      const std::string& cmd = calls[turn++ % calls.size()];
      page.send_call(cmd, stalled_call_args(cmd, text_file.string()));
      next_call += call_every;
    }
    if (secs_since(start) >= static_cast<double>(next_report)) {
      std::printf("%5ld s  resident %4ld MiB\n", next_report, mib(exe.status("VmRSS")));
      std::fflush(stdout);
      next_report += 10;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::printf("peak %ld MiB\n", mib(exe.status("VmHWM")));
  stop = true;
  peer.join();
  ::close(conn);
  ::close(listener);
  std::filesystem::remove(text_file);
}

// ---- one huge answer, pages that do not read ----

void text_file(const std::string& exe_path) {
  const auto size = static_cast<std::size_t>(env_number("TEXT_MIB", 60) * (1u << 20));
  const int pages = static_cast<int>(env_number("TEXT_PAGES", 4));
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("shell_limits_bench_" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    const std::string controls(1u << 20, '\x01');
    for (std::size_t n = 0; n < size; n += controls.size()) out.write(controls.data(), std::min(controls.size(), size - n));
  }
  t::ExeProcess exe(exe_path);
  const long before = exe.status("VmRSS");
  std::vector<std::unique_ptr<t::WsClient>> stalled;
  const auto start = Clock::now();
  for (int i = 0; i < pages; ++i) {
    t::WsOptions o;
    o.cookie = exe.cookie();
    o.ticket = exe.ticket();
    o.receive_buffer = 4096;
    o.raw_text = true;
    o.paused = true;
    stalled.push_back(std::make_unique<t::WsClient>(exe.port(), o));
    stalled.back()->send_call("read_text_file", Json{{"path", path.string()}});
  }
  // A page that reads: its answer comes once the command thread has made the answers before it.
  // Kept as text: parsing 360 MB of JSON here would take longer than making it.
  t::WsOptions ro;
  ro.cookie = exe.cookie();
  ro.ticket = exe.ticket();
  ro.raw_text = true;
  ro.paused = true;
  t::WsClient reader(exe.port(), ro);
  const auto asked = Clock::now();
  reader.send_call("read_text_file", Json{{"path", path.string()}});
  // Made once its start waits in the socket: the time on the command thread, without the transfer.
  reader.answer_waiting(600s);
  const double made_after = secs_since(asked);
  reader.resume_reading();
  std::string a = reader.next_text(600s);
  while (a.rfind("{\"event\"", 0) == 0) a = reader.next_text(600s);
  const double answered = secs_since(start);
  std::printf("read_text_file of %zu MiB of control characters, %d pages that do not read and one that does\n",
              size >> 20, pages);
  std::printf("  the reading page's answer made %.1f s after its call, read after %.1f s (%s)\n", made_after, answered,
              a.rfind("{\"id\"", 0) == 0 ? (std::to_string(a.size() >> 20) + " MiB of answer").c_str() : a.substr(0, 200).c_str());
  std::fflush(stdout);
  // Every page's call was answered once something of its answer waits in its socket.
  for (auto& page : stalled) page->answer_waiting(600s);
  std::printf("  resident before %ld MiB, while the pages hold back %ld MiB, peak %ld MiB\n", mib(before),
              mib(exe.status("VmRSS")), mib(exe.status("VmHWM")));
  std::fflush(stdout);
  int made = 0, closed = 0;
  for (auto& page : stalled) {
    page->resume_reading();
    try {
      std::string t = page->next_text(600s);
      while (t.rfind("{\"event\"", 0) == 0) t = page->next_text(600s);
      made += t.rfind("{\"id\"", 0) == 0;
    } catch (const std::runtime_error&) {
      ++closed;  // a page that answers no ping for 60 s is closed
    }
  }
  std::printf("  %d of the %d pages that did not read got the file, %d were closed, the others an error\n", made,
              pages, closed);
  std::filesystem::remove(path);
}

// ---- many templates ----

void templates(const std::string& exe_path) {
  const Json fixture = Json::parse(bench::read_text_file(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/presets.json"));
  Json base = fixture["presets"][0]["rules"]["templates"][0];
  // Two fields (the address and the discriminated function code) keep 100,000 templates under
  // the 64 MiB a message may hold.
  base["fields"].erase(base["fields"].begin() + 2, base["fields"].end());
  t::ExeProcess exe(exe_path);
  auto installer = exe.connect();
  auto other = exe.connect();
  std::printf("parser_set_rules with n templates (each its own header), twice; another page's call meanwhile\n");
  for (const int n : env_counts("TEMPLATE_COUNTS", "5000,10000,20000,40000,100000")) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
      Json tpl = base;
      tpl["id"] = "t" + std::to_string(i);
      tpl["boundary"]["headerBytes"] = Json{170, i & 255, (i >> 8) & 255};
      list.push_back(std::move(tpl));
    }
    const std::string call = Json{{"id", 1}, {"cmd", "parser_set_rules"}, {"args", {{"rules", {{"templates", list}}}}}}.dump();
    for (int run = 1; run <= 2; ++run) {
      // The other page calls every 10 ms, each once the one before is answered, until the
      // install is answered.
      std::atomic<bool> installed{false};
      double longest = 0;
      int calls = 0;
      std::string failed;
      std::thread caller([&] {
        while (!installed) {
          const auto asked = Clock::now();
          const Json o = other->call("demo_running", Json::object(), 600s);
          longest = std::max(longest, secs_since(asked));
          ++calls;
          if (!o.contains("ok")) {
            failed = o.dump();
            return;
          }
          std::this_thread::sleep_for(10ms);
        }
      });
      const auto start = Clock::now();
      installer->send_text(call);
      const Json a = installer->await_answer(1, 600s);
      const double took = secs_since(start);
      installed = true;
      caller.join();
      std::printf("  %6d templates, run %d: %6.2f s (%s), the other page's %4d calls meanwhile waited at most %.3f s, %.0f MB of text, resident %ld MiB\n",
                  n, run, took, a.contains("ok") ? "ok" : a.dump().substr(0, 120).c_str(), calls, longest,
                  static_cast<double>(call.size()) / 1e6, mib(exe.status("VmRSS")));
      std::fflush(stdout);
      if (!failed.empty()) fail("demo_running: " + failed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string exe = argc > 2 ? argv[2] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
  if (mode == "--stalled") stalled(exe);
  else if (mode == "--text-file") text_file(exe);
  else if (mode == "--templates") templates(exe);
  else fail("usage: shell_limits_bench --stalled | --text-file | --templates [executable]");
}
