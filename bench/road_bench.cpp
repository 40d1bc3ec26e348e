// The receive road end to end, measured from outside: the real executable with the "ano-v7"
// and "wit-imu" presets installed through parser_set_rules (the rules the page pushes, from
// tests/fixtures/presets.json), a loopback TCP peer sending demo traffic (ANO V7 and WIT
// frames) into the TCP client at a set rate, and a reader on the page's channel that decodes
// every binary message as the page's decoder does.
//
// Per rate it reports what arrived, the rows decoded against the parser's own counters (the
// newest frame batch's total), the channel's bytes per received byte and whether the run was
// lossless; then the unpaced peak; then hex_fetch over the filled store (time, resident memory
// before, after and after hex_clear).
//
//   build/road_bench [executable]            ROAD_RATES="30,60,100,200" (MB/s), ROAD_SECONDS=4
//   build/road_bench --fetch [executable]    only the hex_fetch figures (FETCH_REPEATS=20)
//   build/road_bench --peer <MB/s> <seconds>  only the peer: prints its port, serves one client
//                                             (bench/web/road-chromium.mjs uses it)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <tuple>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "busevt/bus_layout.hpp"
#include "lib/ordered_stage.hpp"
#include "pipeline/demo.hpp"
#include "tests/common/loopback_socket.hpp"
#include "tests/common/ws_client.hpp"

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace t = velkor::testing;
namespace beast = boost::beast;

double secs_since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// ---- the stream and its peer ----

// Demo traffic, 4 MiB of it, repeated by the sender.
const std::vector<std::uint8_t>& pattern() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> out;
    for (std::uint64_t c = 0; out.size() < (4u << 20); ++c) {
      auto chunk = demo_chunk(c);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }();
  return p;
}

// A listening loopback socket; the link connects to it.
struct Peer {
  int listener = -1;
  std::uint16_t port = 0;
  Peer() { listener = velkor::testing::listen_loopback(port, 4); }
  ~Peer() { ::close(listener); }
  int accept_one() { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Sends for `seconds` at `mbps` (0: as fast as the link reads); answers the bytes sent.
std::uint64_t send_paced(int fd, double mbps, double seconds) {
  const auto& p = pattern();
  const std::size_t piece = 16384;
  std::uint64_t sent = 0;
  const auto start = Clock::now();
  for (;;) {
    const double el = secs_since(start);
    if (el >= seconds) break;
    if (mbps > 0) {
      const auto due = static_cast<std::uint64_t>(el * mbps * 1e6);
      if (sent >= due) {
        std::this_thread::sleep_for(200us);
        continue;
      }
    }
    const std::size_t at = static_cast<std::size_t>(sent % p.size());
    const std::size_t len = std::min(piece, p.size() - at);
    const ssize_t k = ::send(fd, p.data() + at, len, MSG_NOSIGNAL);
    if (k <= 0) break;
    sent += static_cast<std::uint64_t>(k);
  }
  return sent;
}

// ---- the reader on the channel ----

struct Tally {
  std::atomic<std::uint64_t> rx_bytes{0};
  std::atomic<std::uint64_t> channel_bytes{0};
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint64_t> rows{0};
  std::atomic<std::uint64_t> bad_rows{0};
  std::atomic<std::uint64_t> last_total{0};
  std::atomic<std::uint64_t> last_errors{0};
  std::atomic<std::uint64_t> malformed{0};
  double checksum = 0;  // every decoded value goes in, so nothing is skipped
  // Rows decoded and the newest batch's total, read together.
  std::pair<std::uint64_t, std::uint64_t> rows_and_total() {
    std::lock_guard lk(mutex);
    return {rows.load(), last_total.load()};
  }
  std::mutex mutex;
};

// Reads a frames message the way web/shell/busDecode.ts does: the text table, every row and
// every field. False when it does not hold together.
bool decode_frames(const std::uint8_t* m, std::size_t n, Tally& t) {
  const std::uint8_t* const end = m + n;
  const std::uint8_t* p = m;
  auto need = [&](std::size_t k) { return static_cast<std::size_t>(end - p) >= k; };
  if (!need(wire::frames_head.size())) return false;
  const std::uint64_t total = wire::get(p, wire::frames::total);
  const std::uint64_t errors = wire::get(p, wire::frames::errors);
  const std::uint16_t texts = wire::get(p, wire::frames::text_count);
  p += wire::frames_head.size();
  thread_local std::vector<std::string_view> table;
  table.resize(texts);
  for (std::uint16_t i = 0; i < texts; ++i) {
    if (!need(wire::text_entry_section.size())) return false;
    const std::uint16_t len = wire::get(p, wire::text_entry::length);
    p += wire::text_entry_section.size();
    if (!need(len)) return false;
    table[i] = std::string_view(reinterpret_cast<const char*>(p), len);
    p += len;
  }
  if (!need(wire::rows_section.size())) return false;
  const std::uint32_t rows = wire::get(p, wire::rows::row_count);
  p += wire::rows_section.size();
  std::uint64_t bad = 0;
  double sum = 0;
  std::size_t text_len = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (!need(wire::row_head.size())) return false;
    const std::uint16_t ids[3] = {wire::get(p, wire::row::tpl_id), wire::get(p, wire::row::tpl_name),
                                  wire::get(p, wire::row::color)};
    for (std::uint16_t id : ids) {
      if (id >= texts) return false;
      text_len += table[id].size();
    }
    sum += static_cast<double>(wire::get(p, wire::row::seq) + wire::get(p, wire::row::len) +
                               wire::get(p, wire::row::ts_ms));
    if (wire::get(p, wire::row::valid) != 1) ++bad;
    const std::uint16_t err = wire::get(p, wire::row::error);
    if (err != wire::kNoText && err >= texts) return false;
    const bool has_bytes = wire::get(p, wire::row::has_bytes) == 1;
    p += wire::row_head.size();
    if (has_bytes) {
      if (!need(wire::row_bytes_section.size())) return false;
      const std::uint32_t k = wire::get(p, wire::row_bytes::byte_count);
      p += wire::row_bytes_section.size();
      if (!need(k)) return false;
      sum += k ? p[0] : 0;
      p += k;
    }
    if (!need(wire::row_fields_section.size())) return false;
    const std::uint16_t fields = wire::get(p, wire::row_fields::field_count);
    p += wire::row_fields_section.size();
    for (std::uint16_t f = 0; f < fields; ++f) {
      if (!need(wire::field_section.size())) return false;
      const std::uint16_t id = wire::get(p, wire::field::id);
      const std::uint16_t name = wire::get(p, wire::field::name);
      if (id >= texts || name >= texts) return false;
      text_len += table[id].size() + table[name].size();
      sum += wire::get(p, wire::field::raw) + wire::get(p, wire::field::value);
      const bool has_text = wire::get(p, wire::field::has_text) == 1;
      p += wire::field_section.size();
      if (has_text) {
        if (!need(wire::field_text_section.size())) return false;
        if (wire::get(p, wire::field_text::text) >= texts) return false;
        p += wire::field_text_section.size();
      }
    }
  }
  if (p != end) return false;
  t.checksum += sum + static_cast<double>(text_len);
  std::lock_guard lk(t.mutex);
  t.rows.fetch_add(rows, std::memory_order_relaxed);
  t.bad_rows.fetch_add(bad, std::memory_order_relaxed);
  t.last_total.store(total, std::memory_order_relaxed);
  t.last_errors.store(errors, std::memory_order_relaxed);
  return true;
}

void decode_message(const std::uint8_t* m, std::size_t n, Tally& t) {
  t.messages.fetch_add(1, std::memory_order_relaxed);
  t.channel_bytes.fetch_add(n, std::memory_order_relaxed);
  if (n == 0) return;
  bool ok = true;
  if (m[0] == static_cast<std::uint8_t>(wire::Kind::Rx)) {
    ok = n >= wire::rx_head.size() && wire::get(m, wire::rx::byte_count) == n - wire::rx_head.size();
    if (ok) t.rx_bytes.fetch_add(n - wire::rx_head.size(), std::memory_order_relaxed);
  } else if (m[0] == static_cast<std::uint8_t>(wire::Kind::Frames)) {
    ok = decode_frames(m, n, t);
  }
  if (!ok) t.malformed.fetch_add(1, std::memory_order_relaxed);
}

// A page's WebSocket on a socket without Nagle's delay (the page's browser sends at once too).
class SyncWs {
 public:
  explicit SyncWs(t::ExeProcess& exe) : ws_(ioc_) {
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), exe.port()));
    tcp.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    const std::string origin = "http://" + t::loopback_authority(exe.port());
    const std::string cookie = exe.cookie();
    ws_.set_option(beast::websocket::stream_base::decorator([origin, cookie](beast::websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
      req.set(beast::http::field::cookie, cookie);
    }));
    ws_.handshake(t::loopback_authority(exe.port()), "/ipc?window=main&ticket=" + exe.ticket());
    ws_.read_message_max(1u << 30);
  }
  // Sends one call and reads until its answer; answers its text (binary messages in between
  // go to `binary`).
  std::string call(const std::string& cmd, const Json& args,
                   const std::function<void(const std::uint8_t*, std::size_t)>& binary = {}) {
    const std::uint64_t id = next_id_++;
    ws_.text(true);
    ws_.write(boost::asio::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    const std::string tag = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      buffer_.consume(buffer_.size());
      ws_.read(buffer_);
      const auto d = buffer_.data();
      const auto* p = static_cast<const std::uint8_t*>(d.data());
      if (!ws_.got_text()) {
        if (binary) binary(p, d.size());
        continue;
      }
      std::string text(reinterpret_cast<const char*>(p), d.size());
      if (text.rfind(tag, 0) == 0) return text;
    }
  }
  // Like `call`, for one call on a connection without a channel: its answer, the time until
  // the answer's first part arrived (the program's own work before it sends) and until all of
  // it arrived.
  struct Timed {
    std::string text;
    double first_ms = 0;
    double all_ms = 0;
  };
  Timed timed_call(const std::string& cmd, const Json& args) {
    const std::uint64_t id = next_id_++;
    const auto start = Clock::now();
    ws_.text(true);
    ws_.write(boost::asio::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    Timed t;
    buffer_.consume(buffer_.size());
    ws_.read_some(buffer_, 0);
    t.first_ms = secs_since(start) * 1000;
    while (!ws_.is_message_done()) ws_.read_some(buffer_, 0);
    t.all_ms = secs_since(start) * 1000;
    const auto d = buffer_.data();
    t.text.assign(static_cast<const char*>(d.data()), d.size());
    return t;
  }
  // Reads every binary message into a buffer of its own (from `fresh`) and hands it on,
  // until the connection ends.
  void read_binary(const std::function<beast::flat_buffer()>& fresh,
                   const std::function<void(beast::flat_buffer&&)>& binary) {
    for (;;) {
      beast::error_code ec;
      beast::flat_buffer message = fresh();
      ws_.read(message, ec);
      if (ec) return;
      if (!ws_.got_text()) binary(std::move(message));
    }
  }
  void shutdown() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

 private:
  boost::asio::io_context ioc_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::uint64_t next_id_ = 1;
};

// Registers its channel, then reads and decodes every message until closed. Reading (the
// socket's copy) and decoding run on two threads, in order, as a page's socket and its
// channel decoder do; a decoder that falls 64 messages behind holds the reading back.
class ChannelReader {
 public:
  ChannelReader(t::ExeProcess& exe, Tally& tally)
      : ws_(exe), tally_(tally), decoder_("decode", 64, [this](beast::flat_buffer& m) {
          const auto d = m.data();
          decode_message(static_cast<const std::uint8_t*>(d.data()), d.size(), tally_);
          give_back(std::move(m));
        }) {
    ws_.call("ipc_subscribe", Json{{"channel", {{"__channel__", 1}}}},
             [this](const std::uint8_t* m, std::size_t n) { decode_message(m, n, tally_); });
    thread_ = std::thread([this] {
      ws_.read_binary([this] { return take(); }, [this](beast::flat_buffer&& m) { decoder_.push(std::move(m)); });
    });
  }
  ~ChannelReader() {
    ws_.shutdown();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Buffers the decoder is done with, so the reader does not grow fresh ones.
  beast::flat_buffer take() {
    std::lock_guard lk(spare_mutex_);
    if (spare_.empty()) return {};
    beast::flat_buffer b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give_back(beast::flat_buffer&& b) {
    b.consume(b.size());
    std::lock_guard lk(spare_mutex_);
    if (spare_.size() < 80) spare_.push_back(std::move(b));
  }

  SyncWs ws_;
  Tally& tally_;
  std::mutex spare_mutex_;
  std::vector<beast::flat_buffer> spare_;
  OrderedStage<beast::flat_buffer> decoder_;
  std::thread thread_;  // last: it uses the decoder
};

// ---- one run ----

// The templates of the "ano-v7" and "wit-imu" presets, as the page pushes them.
Json preset_rules() { return bench::road_preset_rules(VELKOR_SOURCE_DIR); }

struct RunResult {
  double rate = 0;  // asked, MB/s (0: unpaced)
  std::uint64_t sent = 0;
  double send_secs = 0;
  double done_secs = 0;  // until the last byte was decoded, or the wait gave up
  std::uint64_t rx = 0, rows = 0, total = 0, channel = 0, malformed = 0;
  long rss_kb = 0;
  bool lossless() const { return rx == sent && rows == total && malformed == 0; }
  // The link took the rate asked for (within 5 %): else the peer was held back by the link.
  bool kept_rate() const { return rate == 0 || static_cast<double>(sent) >= 0.95 * rate * 1e6 * send_secs; }
};

void fail(const std::string& what) {
  std::fprintf(stderr, "road_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Rig {
  t::ExeProcess exe;
  std::unique_ptr<t::WsClient> control;
  Tally tally;
  std::unique_ptr<ChannelReader> reader;
  Peer peer;
  int conn = -1;

  explicit Rig(const std::string& path) : exe(path) {
    if (exe.port() == 0) fail("no address line: " + exe.first_line());
    control = exe.connect();
    const Json a = control->call("parser_set_rules", Json{{"rules", preset_rules()}});
    if (!a.contains("ok")) fail("parser_set_rules: " + a.dump());
    reader = std::make_unique<ChannelReader>(exe, tally);
    const Json o = control->call(
        "open_net",
        Json{{"config",
              {{"kind", "tcp-client"}, {"remoteHost", "127.0.0.1"}, {"remotePort", peer.port}, {"localPort", 0}}}});
    if (!o.contains("ok")) fail("open_net: " + o.dump());
    conn = peer.accept_one();
    if (conn < 0) fail("the link did not connect");
    std::this_thread::sleep_for(200ms);  // "connected" is set before the first read
  }
  ~Rig() {
    if (conn >= 0) ::close(conn);
  }

  RunResult run(double mbps, double seconds) {
    RunResult r;
    r.rate = mbps;
    const auto start = Clock::now();
    r.sent = send_paced(conn, mbps, seconds);
    r.send_secs = secs_since(start);
    // Until everything sent is decoded, or nothing moved for 3 s; then until the frame
    // messages of the last chunks stop arriving.
    std::uint64_t last = 0;
    auto moved = Clock::now();
    for (;;) {
      const std::uint64_t rx = tally.rx_bytes.load();
      const auto [rows, total] = tally.rows_and_total();
      if (rx >= r.sent && rows == total) break;
      if (rx + rows != last) {
        last = rx + rows;
        moved = Clock::now();
      } else if (secs_since(moved) > 3) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    r.done_secs = secs_since(start);
    for (std::uint64_t seen = UINT64_MAX; seen != tally.messages.load();) {
      seen = tally.messages.load();
      std::this_thread::sleep_for(300ms);
    }
    r.rx = tally.rx_bytes.load();
    std::tie(r.rows, r.total) = tally.rows_and_total();
    r.channel = tally.channel_bytes.load();
    r.malformed = tally.malformed.load();
    r.rss_kb = exe.status("VmRSS");
    return r;
  }
};

void print_run(const RunResult& r) {
  // Paced: the rate over the sending time (the tail then drains); unpaced: until the last byte.
  const double secs = r.rate > 0 ? std::max(r.send_secs, 1e-9) : r.done_secs;
  const double in = static_cast<double>(r.rx) / secs / 1e6;
  std::printf(
      "%-9s sent %7.1f MB in %4.1f s | received %6.1f MB/s, %5.2f M frames/s | rows %10llu of %10llu "
      "| channel %5.2f B per received B | %s (malformed %llu, rss %ld MB)\n",
      r.rate > 0 ? (std::to_string(static_cast<int>(r.rate)) + " MB/s").c_str() : "unpaced",
      static_cast<double>(r.sent) / 1e6, r.send_secs, in, static_cast<double>(r.rows) / secs / 1e6,
      static_cast<unsigned long long>(r.rows), static_cast<unsigned long long>(r.total),
      r.rx ? static_cast<double>(r.channel) / static_cast<double>(r.rx) : 0.0,
      !r.lossless()   ? "LOSS"
      : r.kept_rate() ? "lossless"
                      : "lossless, but the link held the peer back",
      static_cast<unsigned long long>(r.malformed), r.rss_kb / 1024);
  std::fflush(stdout);
}

// A total of /proc/<pid>/smaps_rollup in KiB ("AnonHugePages", ...); -1 if absent.
long smaps_total(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// hex_fetch of a 4 KiB and a 4 MiB window over the filled store, with resident memory. Times
// are round trips on a connection of its own, as the page calls it: until the answer's first
// part arrived and until all of it arrived.
void fetch_figures(Rig& rig, int big_repeats) {
  SyncWs ws(rig.exe);
  const Json probe = Json::parse(ws.call("hex_fetch", Json{{"start", 0}, {"end", 0}}));
  const std::uint64_t total = probe["ok"]["total"].get<std::uint64_t>();
  const Json big_args{{"start", total - (4u << 20)}, {"end", total}};
  const long before = rig.exe.status("VmRSS");
  // One call first: what the filling left over is handed back after the first large answer.
  (void)ws.timed_call("hex_fetch", big_args);
  std::this_thread::sleep_for(300ms);
  const long settled = rig.exe.status("VmRSS");
  std::vector<double> small, big_first, big_all;
  std::string big_text;
  for (int i = 0; i < 50; ++i) {
    small.push_back(
        ws.timed_call("hex_fetch", Json{{"start", total - 2000000}, {"end", total - 2000000 + 4096}}).all_ms);
  }
  for (int i = 0; i < big_repeats; ++i) {
    auto t = ws.timed_call("hex_fetch", big_args);
    big_first.push_back(t.first_ms);
    big_all.push_back(t.all_ms);
    big_text = std::move(t.text);
  }
  std::this_thread::sleep_for(300ms);
  const long after = rig.exe.status("VmRSS");
  const long huge = smaps_total(rig.exe.pid(), "AnonHugePages");
  const Json answer = Json::parse(big_text);
  if (!answer.contains("ok")) fail("hex_fetch: " + big_text.substr(0, 200));
  const std::size_t spans = answer["ok"]["spans"].size();
  (void)ws.call("hex_clear", Json::object());
  std::this_thread::sleep_for(300ms);
  const long cleared = rig.exe.status("VmRSS");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf(
      "hex_fetch round trip: 4 KiB window median %.3f ms (min %.3f); 4 MiB window with %zu spans median %.1f ms "
      "(min %.1f; first part after %.1f ms, min %.1f; answer %.1f MB, %d calls)\n",
      median(small), least(small), spans, median(big_all), least(big_all), median(big_first), least(big_first),
      static_cast<double>(big_text.size()) / 1e6, big_repeats);
  std::printf(
      "resident memory: %ld MB before the fetches, %ld MB after the first 4 MiB window, %ld MB after the "
      "others (%ld MB of it in huge pages), %ld MB after hex_clear\n",
      before / 1024, settled / 1024, after / 1024, huge / 1024, cleared / 1024);
}

int peer_main(double mbps, double seconds) {
  Peer peer;
  std::printf("%u\n", peer.port);
  std::fflush(stdout);
  const int fd = peer.accept_one();
  if (fd < 0) return 1;
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  const std::uint64_t sent = send_paced(fd, mbps, seconds);
  std::printf("sent %llu %.3f\n", static_cast<unsigned long long>(sent), secs_since(start));
  std::fflush(stdout);
  // Stay connected until told to go, so the link does not reconnect mid-measurement.
  char c;
  (void)::read(0, &c, 1);
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--peer") return peer_main(std::atof(argv[2]), std::atof(argv[3]));
  if (argc >= 2 && std::string(argv[1]) == "--fetch") {
    // Only the hex_fetch figures: the store filled by an unpaced run.
    const std::string exe = argc > 2 ? argv[2] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
    const char* repeats = std::getenv("FETCH_REPEATS");
    (void)pattern();
    Rig rig(exe);
    print_run(rig.run(0, 2));
    fetch_figures(rig, repeats ? std::max(1, std::atoi(repeats)) : 20);
    return 0;
  }
  const std::string exe = argc > 1 ? argv[1] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
  const char* rates_env = std::getenv("ROAD_RATES");
  const std::string rates_s = rates_env ? rates_env : "30,60,100,150,200";
  const double seconds = std::getenv("ROAD_SECONDS") ? std::atof(std::getenv("ROAD_SECONDS")) : 4;
  std::vector<double> rates;
  for (std::size_t at = 0; at < rates_s.size();) {
    const std::size_t comma = std::min(rates_s.find(',', at), rates_s.size());
    rates.push_back(std::atof(rates_s.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  (void)pattern();
  std::printf("presets ano-v7 + wit-imu, demo traffic over loopback TCP into the TCP client, %.0f s per rate\n",
              seconds);
  double best = 0;
  for (double rate : rates) {
    Rig rig(exe);
    const RunResult r = rig.run(rate, seconds);
    print_run(r);
    if (r.lossless() && r.kept_rate()) best = std::max(best, rate);
  }
  {
    Rig rig(exe);
    const RunResult r = rig.run(0, seconds);
    print_run(r);
    fetch_figures(rig, 5);
  }
  std::printf("highest lossless rate tried: %.0f MB/s\n", best);
  return 0;
}
