// A burst of frames into the real program for a client that reads the channel late, and for
// one that keeps up: whatever the shell dropped for the slow one, the bus's totals say what was
// sent, gap marks stand where messages are missing, and what arrived plus what the totals count
// beyond it is the whole burst. Previews of the totals jump the queue: the slow client knows the
// true totals long before it has read the backlog they count.
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ws_client.hpp"
#include "pipeline/capture_support.hpp"

namespace {

using velkor::Json;
using namespace std::chrono_literals;
namespace t = velkor::testing;
namespace wire = velkor::wire;

constexpr int kFrames = 200000;
constexpr std::size_t kFrameLen = 25;

std::uint16_t crc16_modbus(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Modbus RTU read answers: 01 03 14, ten registers (bytes that never repeat the header), the
// CRC; every hundredth frame's CRC is wrong.
std::vector<std::uint8_t> burst() {
  std::vector<std::uint8_t> out(kFrames * kFrameLen);
  for (int i = 0; i < kFrames; ++i) {
    std::uint8_t* f = out.data() + i * kFrameLen;
    f[0] = 0x01;
    f[1] = 0x03;
    f[2] = 0x14;
    for (std::size_t k = 3; k < 23; ++k) f[k] = static_cast<std::uint8_t>(0x20 + (i * 7 + k) % 90);
    std::uint16_t crc = crc16_modbus(f, 23);
    if (i % 100 == 99) crc ^= 0x5A5A;
    f[23] = static_cast<std::uint8_t>(crc);
    f[24] = static_cast<std::uint8_t>(crc >> 8);
  }
  return out;
}

Json modbus_template() {
  Json fields = Json::array();
  for (int k = 0; k < 10; ++k) {
    fields.push_back({{"id", "r" + std::to_string(k)},
                      {"name", "寄存器" + std::to_string(k)},
                      {"role", "data"},
                      {"offset", 3 + 2 * k},
                      {"type", "uint16"},
                      {"endian", "big"},
                      {"color", "#4e9cef"}});
  }
  Json tpl = Json::object();
  tpl["id"] = "mb";
  tpl["name"] = "Modbus";
  tpl["color"] = "#d29922";
  tpl["enabled"] = true;
  tpl["boundary"] = {{"mode", "fixedLength"},
                     {"headerBytes", Json::array({1, 3, 0x14})},
                     {"fixedLength", 25},
                     {"maxLength", 64},
                     {"discs", Json::array()}};
  tpl["checksum"] = {{"algo", "crc16_modbus"}, {"coverageStart", 0}, {"coverageEnd", -2}, {"endian", "little"}};
  tpl["fields"] = fields;
  Json rules = Json::array();
  rules.push_back(tpl);
  return Json{{"templates", rules}};
}

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", Json());
}

struct Totals {
  std::uint64_t registration = 0, total = 0, errors = 0, rx = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> tpl;
};

Totals decode_totals(std::span<const std::uint8_t> m) {
  t::WireReader r(m);
  const std::uint8_t* head = r.section(wire::totals_head);
  Totals out;
  out.registration = wire::get(head, wire::totals::registration);
  out.total = wire::get(head, wire::totals::total);
  out.errors = wire::get(head, wire::totals::errors);
  out.rx = wire::get(head, wire::totals::rx_bytes);
  for (int i = wire::get(head, wire::totals::tpl_count); i > 0; --i) {
    const std::uint8_t* counts = r.section(wire::totals_tpl_section);
    const std::uint16_t n = wire::get(r.section(wire::text_entry_section), wire::text_entry::length);
    const auto* id = reinterpret_cast<const char*>(r.take(n));
    out.tpl[std::string(id, n)] = {wire::get(counts, wire::totals_tpl::ok), wire::get(counts, wire::totals_tpl::err)};
  }
  return out;
}

bool whole_burst(const Totals& t, std::uint64_t stream_bytes) {
  const auto mb = t.tpl.find("mb");
  return t.rx == stream_bytes && mb != t.tpl.end() &&
         mb->second.first + mb->second.second == static_cast<std::uint64_t>(kFrames);
}

// What one client got of the burst.
struct Got {
  std::uint64_t rows = 0, ok = 0, rx = 0, gaps = 0, unmarked_jumps = 0;
  std::int64_t last_seq = -1;  // of the newest frame that arrived
  Totals last;
  int totals_seen = 0;
  int previews = 0;
  Totals preview;  // the newest
  // Received bytes read in order when a preview first counted the whole burst (-1: none did).
  std::int64_t rx_when_previewed_whole = -1;
};

// Reads until the totals and what arrived account for the whole burst; frames and bytes
// that went missing are what the totals count beyond what arrived.
Got read_out(t::WsClient& ws, std::uint64_t stream_bytes) {
  Got g;
  bool gap = false;
  std::int64_t next_seq = 0;
  while (true) {
    const auto m = ws.next_binary(120s);
    const auto kind = static_cast<wire::Kind>(m.at(0));
    if (kind == wire::Kind::Gap) {
      ++g.gaps;
      gap = true;
    } else if (kind == wire::Kind::Totals) {
      g.last = decode_totals(m);
      ++g.totals_seen;
    } else if (kind == wire::Kind::Preview) {
      g.preview = decode_totals(m);
      ++g.previews;
      if (g.rx_when_previewed_whole < 0 && whole_burst(g.preview, stream_bytes))
        g.rx_when_previewed_whole = static_cast<std::int64_t>(g.rx);
    } else if (kind == wire::Kind::Rx) {
      g.rx += t::rx_payload(m).size();
    } else if (kind == wire::Kind::Frames) {
      for (const auto& r : t::decode_frames(m).rows) {
        if (static_cast<std::int64_t>(r.seq) != next_seq && !gap) ++g.unmarked_jumps;
        next_seq = static_cast<std::int64_t>(r.seq + r.len);
        g.last_seq = static_cast<std::int64_t>(r.seq);
        gap = false;
        ++g.rows;
        g.ok += r.valid;
      }
    }
    // Totals that count the whole burst come after every message they count.
    if (kind == wire::Kind::Totals && whole_burst(g.last, stream_bytes)) return g;
    if (g.rows == kFrames && g.rx == stream_bytes) return g;
  }
}

struct Rig {
  t::ExeProcess exe{VELKOR_EXE};
  std::unique_ptr<t::WsClient> ws;
  t::TcpClientLink link;

  explicit Rig(bool small_buffer, std::size_t read_bytes_per_second = 0) {
    t::WsOptions o = exe.page_options();
    if (small_buffer) o.receive_buffer = 64 << 10;
    o.read_bytes_per_second = read_bytes_per_second;
    ws = std::make_unique<t::WsClient>(exe.port(), o);
    ok(ws->call("parser_set_rules", {{"rules", modbus_template()}}));
    ok(ws->call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));
    const Totals first = decode_totals(ws->next_binary());  // before anything else
    EXPECT_EQ(first.registration, 1u);
    ok(link.open(*ws));
  }
  void send(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      ASSERT_EQ(::send(link.peer, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
      if (piece < bytes.size()) std::this_thread::sleep_for(2ms);  // a paced peer
    }
  }
  // Waits on another connection until the back end has taken in the whole stream.
  void wait_received(std::uint64_t n) {
    auto other = exe.connect();
    for (int i = 0; i < 1200; ++i) {
      if (ok(other->call("hex_fetch", {{"start", 0}, {"end", 0}}))["total"] == n) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the back end never received the whole burst";
  }
};

TEST(SlowPage, GetsTheTrueTotalsAndKnowsWhatItMissed) {
  const auto bytes = burst();
  // A slow page: once it reads again, its backlog takes it longer than a preview's interval
  // (read as fast as it comes, the whole backlog can be gone before a preview is due).
  Rig rig(true, 16 << 20);
  rig.ws->pause_reading();
  rig.send(bytes, bytes.size());
  rig.wait_received(bytes.size());
  rig.ws->resume_reading();
  const Got g = read_out(*rig.ws, bytes.size());

  // The totals are the back end's: every frame, 1 % of them failed.
  EXPECT_EQ(g.last.total, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(g.last.errors, kFrames / 100u);
  EXPECT_EQ(g.last.tpl.at("mb"), std::make_pair(std::uint64_t(kFrames - kFrames / 100), std::uint64_t(kFrames / 100)));
  EXPECT_EQ(g.last.rx, bytes.size());
  // Far more than the outbox holds was sent while nothing was read: frames were missed, and
  // a gap mark stands before every frame that does not follow on from the one before.
  EXPECT_LT(g.rows, static_cast<std::uint64_t>(kFrames));
  EXPECT_GT(g.gaps, 0u);
  EXPECT_EQ(g.unmarked_jumps, 0u);
  // What was dropped is older: the stream's last frame is the last one to arrive.
  EXPECT_EQ(g.last_seq, static_cast<std::int64_t>((kFrames - 1) * kFrameLen));
  // A preview with the same totals came ahead of the backlog: before the received bytes that
  // reached the client in order were all read.
  EXPECT_GE(g.rx_when_previewed_whole, 0);
  EXPECT_LT(g.rx_when_previewed_whole, static_cast<std::int64_t>(g.rx));
  EXPECT_EQ(g.preview.total, g.last.total);
  EXPECT_EQ(g.preview.errors, g.last.errors);
  EXPECT_EQ(g.preview.tpl, g.last.tpl);
  std::printf(
      "slow client: %llu of %d frames arrived, %llu missed, %llu of %zu bytes; %llu gap marks; "
      "%d previews, the whole burst previewed with %lld of %llu received bytes read\n",
      static_cast<unsigned long long>(g.rows), kFrames, static_cast<unsigned long long>(kFrames - g.rows),
      static_cast<unsigned long long>(g.rx), bytes.size(), static_cast<unsigned long long>(g.gaps), g.previews,
      static_cast<long long>(g.rx_when_previewed_whole), static_cast<unsigned long long>(g.rx));
}

TEST(SlowPage, AClientThatKeepsUpMissesNothingAndGetsNoTotalsAfterTheFirst) {
  const auto bytes = burst();
  Rig rig(false);
  rig.send(bytes, 16 << 10);
  const Got g = read_out(*rig.ws, bytes.size());
  EXPECT_EQ(g.rows, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(g.ok, static_cast<std::uint64_t>(kFrames - kFrames / 100));
  EXPECT_EQ(g.rx, bytes.size());
  EXPECT_EQ(g.gaps, 0u);
  EXPECT_EQ(g.totals_seen, 0);
  EXPECT_EQ(g.unmarked_jumps, 0u);
  std::printf("client that keeps up: %llu of %d frames arrived; %d previews\n", static_cast<unsigned long long>(g.rows),
              kFrames, g.previews);
}

}  // namespace
