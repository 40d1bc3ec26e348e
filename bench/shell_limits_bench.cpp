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
//   build/shell_limits_bench --rules [executable]      RULES_PAGES=8, RULES_CALLS=3, RULES_TEMPLATES=100000,
//       RULES_CMD=parser_set_rules (or parser_check_rules), RULES_PRESET=0 (1: the preset's
//       templates of --templates, some 600 bytes each; else footer templates of some 115): that
//       many pages each send that many calls at once; when they are answered, resident memory at
//       its peak, right after and 5 s later
//   build/shell_limits_bench --share [executable]      SHARE_SECONDS=60, SHARE_HELD_MIB=8, SHARE_PACE_MIB=2.7
//       another page's reads (16 bytes of the capture, a 6-byte file, 20 MiB as text and as
//       bytes, one after another) for half the time while a page that stops reading holds the
//       answer of SHARE_HELD_MIB MiB of control characters, and for the other half while a page
//       reads at SHARE_PACE_MIB MiB/s, asking for a 20 MiB file as bytes each time one arrived:
//       how many were refused, how long the answered ones took
//   build/shell_limits_bench --contention [executable]  CONTENTION_WAITERS=20, CONTENTION_ROUNDS=5
//       1. a 60 MB rule call that trickles a byte every 4 s after 1.5 MiB, and another page's
//       22 MB install: when each is answered; 2. pages waiting behind it with 1.5 MiB heads of
//       60 MB calls: resident memory, and how many are closed as quiet; 3. eight pages of one
//       window holding two 20 MiB answers each and 1,000 more of its connections: another
//       window's 20 MiB reads refused, and a page of the same window; 4. 40 MB saves of 4 pages
//       under an address-space limit of 858 MiB, round after round: the answers, closed connections
//   build/shell_limits_bench --slow-reader [executable]  SLOW_MIB=6.67, SLOW_KIB=512
//       `read_text_file` of SLOW_MIB MiB of control characters (six times that of answer) by a
//       page that reads at SLOW_KIB KiB/s: answered whole (and the next call), or when the
//       connection was closed and how much had arrived
#include <sys/resource.h>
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
#include "tests/common/paced_page.hpp"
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
  t::WsOptions o = exe.page_options();
  o.receive_buffer = 4096;
  t::WsClient page(exe.port(), o);
  page.call("ipc_subscribe", Json{{"channel", {{"__channel__", 1}}}});

  std::uint16_t port = 0;
  const int listener = t::listen_loopback(port, 4);
  const Json opened = control->call(
      "open_net",
      Json{{"config", {{"kind", "tcp-client"}, {"remoteHost", "127.0.0.1"}, {"remotePort", port}, {"localPort", 0}}}});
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
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("shell_limits_bench_" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    const std::string controls(1u << 20, '\x01');
    for (std::size_t n = 0; n < size; n += controls.size())
      out.write(controls.data(), std::min(controls.size(), size - n));
  }
  t::ExeProcess exe(exe_path);
  const long before = exe.status("VmRSS");
  std::vector<std::unique_ptr<t::WsClient>> stalled;
  const auto start = Clock::now();
  for (int i = 0; i < pages; ++i) {
    stalled.push_back(t::page_that_does_not_read(exe, path));
  }
  // A page that reads: its answer comes once the command thread has made the answers before it.
  // Kept as text: parsing 360 MB of JSON here would take longer than making it.
  t::WsOptions ro = exe.page_options();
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
              a.rfind("{\"id\"", 0) == 0 ? (std::to_string(a.size() >> 20) + " MiB of answer").c_str()
                                         : a.substr(0, 200).c_str());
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
  std::printf("  %d of the %d pages that did not read got the file, %d were closed, the others an error\n", made, pages,
              closed);
  std::filesystem::remove(path);
}

// ---- many templates ----

// `n` templates of the first preset's first, each with a header of its own up to 65,536.
Json many_templates(int n) {
  const Json fixture =
      Json::parse(bench::read_text_file(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/presets.json"));
  Json base = fixture["presets"][0]["rules"]["templates"][0];
  // Two fields (the address and the discriminated function code) keep 100,000 templates under
  // the 64 MiB a message may hold.
  base["fields"].erase(base["fields"].begin() + 2, base["fields"].end());
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    Json tpl = base;
    tpl["id"] = "t" + std::to_string(i);
    tpl["boundary"]["headerBytes"] = Json{170, i & 255, (i >> 8) & 255};
    list.push_back(std::move(tpl));
  }
  return list;
}

void templates(const std::string& exe_path) {
  t::ExeProcess exe(exe_path);
  auto installer = exe.connect();
  auto other = exe.connect();
  std::printf("parser_set_rules with n templates (each its own header), twice; another page's call meanwhile\n");
  for (const int n : env_counts("TEMPLATE_COUNTS", "5000,10000,20000,40000,100000")) {
    const Json list = many_templates(n);
    const std::string call =
        Json{{"id", 1}, {"cmd", "parser_set_rules"}, {"args", {{"rules", {{"templates", list}}}}}}.dump();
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
      const long resident = exe.status("VmRSS");
      std::this_thread::sleep_for(2s);
      std::printf(
          "  %6d templates, run %d: %6.2f s (%s), the other page's %4d calls meanwhile waited at most %.3f s, %.0f MB "
          "of text, resident %ld MiB, 2 s later %ld MiB\n",
          n, run, took, a.contains("ok") ? "ok" : a.dump().substr(0, 120).c_str(), calls, longest,
          static_cast<double>(call.size()) / 1e6, mib(resident), mib(exe.status("VmRSS")));
      std::fflush(stdout);
      if (!failed.empty()) fail("demo_running: " + failed);
    }
  }
}

// ---- one page's answers against another's reads ----

// A file of `bytes` bytes, all `c`.
std::filesystem::path filled_file(const std::string& name, std::size_t bytes, char c) {
  const auto path =
      std::filesystem::temp_directory_path() / ("shell_limits_bench_" + name + "_" + std::to_string(::getpid()));
  std::ofstream out(path, std::ios::binary);
  const std::string block(1u << 20, c);
  for (std::size_t n = 0; n < bytes; n += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - n)));
  return path;
}

struct ReadFigures {
  int asked = 0, refused = 0;
  std::vector<double> waits;  // seconds, of the answered ones
  void add(const Json& answer, double wait) {
    ++asked;
    if (answer.contains("ok")) {
      waits.push_back(wait);
    } else {
      ++refused;
    }
  }
  std::string line() const {
    std::vector<double> w = waits;
    std::sort(w.begin(), w.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "%3d asked, %3d refused, answered in median %.3f s, at most %.3f s", asked, refused,
                  w.empty() ? 0.0 : w[w.size() / 2], w.empty() ? 0.0 : w.back());
    return buf;
  }
};

// A reading page's calls, one round: a 16-byte window of the capture, a 6-byte file, a 20 MiB
// text file and a 20 MiB file as bytes.
struct ReaderRound {
  std::filesystem::path small, text, binary;
  ReadFigures fetch, small_file, text_file, binary_file;

  void run(t::WsClient& reader) {
    const auto timed = [&](ReadFigures& f, const std::string& cmd, const Json& args) {
      const auto asked = Clock::now();
      const Json a = reader.call(cmd, args, 600s);
      f.add(a, secs_since(asked));
    };
    timed(fetch, "hex_fetch", Json{{"start", 0}, {"end", 16}});
    timed(small_file, "read_text_file", Json{{"path", small.string()}});
    timed(text_file, "read_text_file", Json{{"path", text.string()}});
    timed(binary_file, "read_binary_file", Json{{"path", binary.string()}});
    std::this_thread::sleep_for(500ms);
  }
  void print() const {
    std::printf("    hex_fetch of 16 bytes:          %s\n", fetch.line().c_str());
    std::printf("    read_text_file of 6 bytes:      %s\n", small_file.line().c_str());
    std::printf("    read_text_file of 20 MiB:       %s\n", text_file.line().c_str());
    std::printf("    read_binary_file of 20 MiB:     %s\n", binary_file.line().c_str());
  }
};

void share(const std::string& exe_path) {
  const double seconds = env_number("SHARE_SECONDS", 60);
  const double pace = env_number("SHARE_PACE_MIB", 2.7);
  const auto held = filled_file("held", static_cast<std::size_t>(env_number("SHARE_HELD_MIB", 8)) << 20, '\x01');
  ReaderRound round;
  round.small = filled_file("small", 6, 'a');
  round.text = filled_file("text", 20u << 20, 'x');
  round.binary = filled_file("binary", 20u << 20, '\x7f');
  const auto twenty = filled_file("twenty", 20u << 20, 'y');

  {
    t::ExeProcess exe(exe_path);
    const auto stalled = t::page_that_does_not_read(exe, held);
    stalled->answer_waiting(120s);
    auto reader = exe.connect("aiwidget-1");
    const auto start = Clock::now();
    while (secs_since(start) < seconds / 2) round.run(*reader);
    std::printf(
        "a page that stops reading, holding the %.0f MiB answer of read_text_file (%.0f MiB of control characters); "
        "another page's calls over %.0f s:\n",
        6 * env_number("SHARE_HELD_MIB", 8), env_number("SHARE_HELD_MIB", 8), seconds / 2);
    round.print();
    std::fflush(stdout);
  }

  ReaderRound paced_round{round.small, round.text, round.binary, {}, {}, {}, {}};
  {
    t::ExeProcess exe(exe_path);
    auto reader = exe.connect("aiwidget-1");
    t::PacedPage page(exe, static_cast<std::size_t>(pace * (1u << 20)));
    std::atomic<bool> stop{false};
    int reads = 0;
    std::string failed;
    std::thread slow([&] {
      try {
        for (std::uint64_t id = 1; !stop; ++id) {
          page.send_text(Json{{"id", id}, {"cmd", "read_binary_file"}, {"args", {{"path", twenty.string()}}}}.dump());
          page.next_answer(600s);
          ++reads;
        }
      } catch (const std::runtime_error& e) {
        failed = e.what();
      }
    });
    const auto start = Clock::now();
    while (secs_since(start) < seconds / 2) paced_round.run(*reader);
    stop = true;
    slow.join();
    std::printf(
        "a page that reads at %.1f MiB/s and asks for a 20 MiB file as bytes (some 72 MB of answer) each time one "
        "arrived (%d times%s%s); another page's calls over %.0f s:\n",
        pace, reads, failed.empty() ? "" : ", then ", failed.c_str(), seconds / 2);
    paced_round.print();
  }
  for (const auto& p : {held, round.small, round.text, round.binary, twenty}) std::filesystem::remove(p);
}

// ---- one large answer read slowly ----

void slow_reader(const std::string& exe_path) {
  const double text_mib = env_number("SLOW_MIB", 6.67);
  const double rate_kib = env_number("SLOW_KIB", 512);
  const auto path = filled_file("slow", static_cast<std::size_t>(text_mib * (1u << 20)), '\x01');
  t::ExeProcess exe(exe_path);
  t::PacedPage page(exe, static_cast<std::size_t>(rate_kib * 1024));
  const auto start = Clock::now();
  page.send_text(Json{{"id", 1}, {"cmd", "read_text_file"}, {"args", {{"path", path.string()}}}}.dump());
  std::printf("read_text_file of %.2f MiB of control characters (%.0f MiB of answer) read at %.0f KiB/s: ", text_mib,
              6 * text_mib, rate_kib);
  try {
    const std::string answer = page.next_answer(3600s);
    std::printf("%zu MiB answered in %.1f s", answer.size() >> 20, secs_since(start));
    page.send_text(Json{{"id", 2}, {"cmd", "demo_running"}, {"args", Json::object()}}.dump());
    std::printf(", the next call answered: %s\n", page.next_answer(60s).c_str());
  } catch (const std::runtime_error& e) {
    std::printf("%s after %.1f s, %.1f MiB taken\n", e.what(), secs_since(start),
                static_cast<double>(page.bytes_taken()) / (1u << 20));
  }
  std::filesystem::remove(path);
}

// ---- many pages, each with rule calls queued ----

// `n` footer templates without fields, each with a header of its own up to 65,536: some
// 115 bytes of text each, so that three calls of 100,000 fit the 64 MiB a page may have read.
Json footer_templates(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{
        {"id", "t" + std::to_string(i)},
        {"name", "n"},
        {"color", "c"},
        {"enabled", true},
        {"boundary", {{"mode", "footer"}, {"headerBytes", {170, i & 255, (i >> 8) & 255}}, {"footerBytes", {10}}}}});
  }
  return list;
}

void rules(const std::string& exe_path) {
  const int pages = static_cast<int>(env_number("RULES_PAGES", 8));
  const int calls = static_cast<int>(env_number("RULES_CALLS", 3));
  const int n = static_cast<int>(env_number("RULES_TEMPLATES", 100000));
  const char* cmd_env = std::getenv("RULES_CMD");
  const std::string cmd = cmd_env && *cmd_env ? cmd_env : "parser_set_rules";
  const bool preset = env_number("RULES_PRESET", 0) != 0;
  const Json list = preset ? many_templates(n) : footer_templates(n);
  t::ExeProcess exe(exe_path);
  std::vector<std::unique_ptr<t::WsClient>> clients;
  for (int i = 0; i < pages; ++i) clients.push_back(exe.connect());
  const long before = exe.status("VmRSS");
  // Resident memory sampled while the calls run.
  std::atomic<bool> done{false};
  long sampled_peak = 0;
  std::thread sampler([&] {
    while (!done) {
      sampled_peak = std::max(sampled_peak, exe.status("VmRSS"));
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::vector<std::uint64_t>> ids(static_cast<std::size_t>(pages));
  // Each call different, as a page that edits its rules sends them; all made before any is sent.
  // Written as a page writes its calls: the command ahead of its arguments.
  const std::string text =
      R"({"id":0,"cmd":)" + Json(cmd).dump() + R"(,"args":)" + Json{{"rules", {{"templates", list}}}}.dump() + "}";
  const std::size_t text_bytes = text.size();
  std::vector<std::string> texts;
  for (int c = 0; c < calls; ++c) {
    for (int p = 0; p < pages; ++p) {
      std::string one = text;
      const std::string id = std::to_string(c + 1);
      one.replace(one.find("\"id\":0"), 6, "\"id\":" + id);
      // a different first template id: "t0" becomes "p<page>c<call>"
      one.replace(one.find("\"id\":\"t0\""), 9, "\"id\":\"p" + std::to_string(p) + "c" + id + "\"");
      texts.push_back(std::move(one));
    }
  }
  const auto start = Clock::now();
  for (int c = 0; c < calls; ++c) {
    for (int p = 0; p < pages; ++p) {
      clients[static_cast<std::size_t>(p)]->send_text(std::move(texts[static_cast<std::size_t>(c * pages + p)]));
      ids[static_cast<std::size_t>(p)].push_back(static_cast<std::uint64_t>(c + 1));
    }
  }
  int ok = 0, failed = 0;
  double last = 0, first = 1e9;
  for (int p = 0; p < pages; ++p) {
    for (const std::uint64_t id : ids[static_cast<std::size_t>(p)]) {
      const Json a = clients[static_cast<std::size_t>(p)]->await_answer(id, 1800s);
      const double at = secs_since(start);
      last = std::max(last, at);
      first = std::min(first, at);
      if (a.contains("ok")) {
        ++ok;
      } else {
        ++failed;
        std::printf("  page %d call %llu: %s\n", p, static_cast<unsigned long long>(id),
                    a.dump().substr(0, 160).c_str());
      }
    }
  }
  const long after = exe.status("VmRSS");
  std::this_thread::sleep_for(5s);
  done = true;
  sampler.join();
  std::printf("%s, %d templates (%.0f MB of text each): %d pages x %d calls sent at once\n", cmd.c_str(), n,
              static_cast<double>(text_bytes) / 1e6, pages, calls);
  std::printf("  %d answered ok, %d with an error; first answer after %.1f s, last after %.1f s\n", ok, failed, first,
              last);
  std::printf(
      "  resident before %ld MiB, peak %ld MiB (high-water mark %ld MiB), right after the last answer %ld MiB, 5 s "
      "later %ld MiB\n",
      mib(before), mib(sampled_peak), mib(exe.status("VmHWM")), mib(after), mib(exe.status("VmRSS")));
}

// ---- pages that hold, pin or crowd out each other ----

std::string rule_call_text(std::uint64_t id, const std::string& cmd, const Json& templates) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + Json(cmd).dump() + R"(,"args":)" +
         Json{{"rules", {{"templates", templates}}}}.dump() + "}";
}

// Footer templates with names of `name_chars` characters: some 115 + name_chars bytes each.
Json named_footer_templates(int n, std::size_t name_chars) {
  Json list = footer_templates(n);
  for (auto& t : list) t["name"] = std::string(name_chars, 'n');
  return list;
}

void contention(const std::string& exe_path) {
  constexpr std::size_t kHead = 3u << 19;  // 1.5 MiB
  // 1. A rule call of some 60 MB that trickles a byte every 4 s after its first 1.5 MiB, and
  // another page's 22 MB install and the call after it.
  {
    t::ExeProcess exe(exe_path);
    const long before = exe.status("VmRSS");
    t::PacedPage holder(exe, 1u << 20);
    holder.start_text(rule_call_text(1, "parser_check_rules", named_footer_templates(150000, 300)), kHead);
    t::Trickle trickle(holder, 4s);
    auto other = exe.connect("aiwidget-1");
    other->call("demo_running");
    const auto start = Clock::now();
    const std::uint64_t install =
        other->send_call("parser_set_rules", Json{{"rules", {{"templates", named_footer_templates(55000, 300)}}}});
    const std::uint64_t after = other->send_call("demo_running");
    const std::string refusal = holder.next_answer(600s);
    const double refused_at = secs_since(start);
    const Json a = other->await_answer(install, 600s);
    const double installed_at = secs_since(start);
    other->await_answer(after, 60s);
    std::printf("1. a 60 MB rule call trickling after 1.5 MiB: refused after %.1f s (%s)\n", refused_at,
                refusal.substr(0, 120).c_str());
    std::printf(
        "   another page's 22 MB install answered %s after %.1f s, its next call after %.1f s; peak %ld MiB more\n",
        a.contains("ok") ? "ok" : a.dump().substr(0, 80).c_str(), installed_at, secs_since(start),
        mib(exe.status("VmHWM") - before));
    std::fflush(stdout);
  }
  // 2. Waiters: 1.5 MiB heads of 60 MB rule calls behind the trickling holder.
  {
    t::ExeProcess exe(exe_path);
    const std::string text = rule_call_text(1, "parser_set_rules", named_footer_templates(150000, 300));
    t::PacedPage holder(exe, 1u << 20);
    holder.start_text(text, kHead);
    t::Trickle trickle(holder, 4s);
    auto other = exe.connect("aiwidget-1");
    other->call("demo_running");
    const long before = exe.status("VmRSS");
    const int waiters = static_cast<int>(env_number("CONTENTION_WAITERS", 20));
    std::vector<std::unique_ptr<t::PacedPage>> pages;
    for (int i = 0; i < waiters; ++i) {
      pages.push_back(std::make_unique<t::PacedPage>(exe, 1u << 20));
      pages.back()->start_text(text, kHead);
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(5s);
    const long held = exe.status("VmRSS");
    int closed = 0;
    for (auto& p : pages) closed += p->closed_within(std::chrono::milliseconds(90000)) ? 1 : 0;
    std::printf(
        "2. %d pages waiting with 1.5 MiB heads of 60 MB rule calls: resident %ld -> %ld MiB (peak %ld MiB), "
        "%d of them closed as quiet after %.0f s\n",
        waiters, mib(before), mib(held), mib(exe.status("VmHWM")), closed, secs_since(start));
    std::fflush(stdout);
  }
  // 3. Eight pages of one window that each hold two 20 MiB answers, a thousand more connections
  // of that window, and a page of another window reading 20 MiB nine times.
  {
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit raised = old;
    raised.rlim_cur = std::min<rlim_t>(old.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    const auto twenty = filled_file("twenty", 20u << 20, 'x');
    t::ExeProcess exe(exe_path);
    std::vector<std::unique_ptr<t::WsClient>> holders;
    for (int i = 0; i < 8; ++i) {
      holders.push_back(t::page_that_does_not_read(exe, twenty));
      holders.back()->send_call("read_text_file", Json{{"path", twenty.string()}});
    }
    for (auto& h : holders) h->answer_waiting(120s);
    std::vector<std::unique_ptr<t::PacedPage>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<t::PacedPage>(exe, 1u << 20));
    auto other = exe.connect("aiwidget-1");
    int refused = 0;
    double longest = 0;
    for (int i = 0; i < 9; ++i) {
      const auto at = Clock::now();
      const Json a = other->call("read_text_file", Json{{"path", twenty.string()}}, 120s);
      longest = std::max(longest, secs_since(at));
      refused += a.contains("err") ? 1 : 0;
    }
    auto sibling = exe.connect();
    const Json s = sibling->call("read_text_file", Json{{"path", twenty.string()}}, 120s);
    std::printf(
        "3. 8 pages of one window holding 2 x 20 MiB, 1,000 more of its connections: another window's 20 MiB "
        "read refused %d of 9 (longest %.2f s); a page of the same window: %s; resident %ld MiB, peak %ld MiB\n",
        refused, longest, s.contains("err") ? s["err"].get<std::string>().c_str() : "answered",
        mib(exe.status("VmRSS")), mib(exe.status("VmHWM")));
    std::fflush(stdout);
    std::filesystem::remove(twenty);
    ::setrlimit(RLIMIT_NOFILE, &old);
  }
  // 4. Under an address-space limit, 4 pages each save 40 MB and then make a small call; rounds.
  {
    const int rounds = static_cast<int>(env_number("CONTENTION_ROUNDS", 5));
    t::ExeProcess exe("/usr/bin/prlimit",
                      {"--as=" + std::to_string(858ull << 20), exe_path, "--no-window", "--port", "0"});
    std::vector<std::unique_ptr<t::WsClient>> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(exe.connect());
    const std::string content(40'000'000, 'c');
    int saved = 0, short_of_memory = 0, other = 0, small_ok = 0, closed = 0;
    double longest = 0;
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
      const auto start = Clock::now();
      for (int i = 0; i < 4; ++i) {
        const auto path = std::filesystem::temp_directory_path() / ("shell_limits_bench_save_" + std::to_string(i));
        // As a page writes its calls: the id first.
        const std::uint64_t save = 100 + 2 * static_cast<std::uint64_t>(r), small = save + 1;
        pages[i]->send_text(R"({"id":)" + std::to_string(save) + R"(,"cmd":"save_text_file","args":{"path":)" +
                            Json(path.string()).dump() + R"(,"content":")" + content + "\"}}");
        pages[i]->send_text(R"({"id":)" + std::to_string(small) + R"(,"cmd":"demo_running","args":{}})");
        ids.emplace_back(save, small);
      }
      for (int i = 0; i < 4; ++i) {
        try {
          const Json a = pages[i]->await_answer(ids[i].first, 300s);
          if (a.contains("ok"))
            ++saved;
          else if (a["err"] == "命令 save_text_file 内存不足，未能完成。")
            ++short_of_memory;
          else
            ++other;
          small_ok += pages[i]->await_answer(ids[i].second, 60s).contains("ok") ? 1 : 0;
        } catch (const std::exception&) {
          ++other;
        }
        closed += pages[i]->closed() ? 1 : 0;
      }
      longest = std::max(longest, secs_since(start));
    }
    std::printf(
        "4. under --as 858 MiB, %d rounds of 4 pages x (40 MB save_text_file + a small call): %d saved, %d short "
        "of memory, %d other or none; %d of %d small calls answered; %d connections closed; longest round %.1f s; "
        "resident after %ld MiB\n",
        rounds, saved, short_of_memory, other, small_ok, 4 * rounds, closed, longest, mib(exe.status("VmRSS")));
    for (int i = 0; i < 4; ++i)
      std::filesystem::remove(std::filesystem::temp_directory_path() /
                              ("shell_limits_bench_save_" + std::to_string(i)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string exe = argc > 2 ? argv[2] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
  if (mode == "--stalled")
    stalled(exe);
  else if (mode == "--text-file")
    text_file(exe);
  else if (mode == "--templates")
    templates(exe);
  else if (mode == "--rules")
    rules(exe);
  else if (mode == "--share")
    share(exe);
  else if (mode == "--slow-reader")
    slow_reader(exe);
  else if (mode == "--contention")
    contention(exe);
  else
    fail(
        "usage: shell_limits_bench --stalled | --text-file | --templates | --rules | --share | --slow-reader | "
        "--contention [executable]");
}
