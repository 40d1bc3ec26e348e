/*
 * Produces an artificial receive stream and sends it down the same batch and hand-over path as a
 * link's bytes. A worker thread counts ticks and builds one chunk per tick, mixing checksummed
 * binary frames with text lines and damaging some frames on fixed ticks. A chunk depends on its
 * tick number alone, so each start replays the same sequence from tick 0. The worker handle
 * doubles as the running state and is touched only under the source's mutex. Stopping joins the
 * worker first and drains ingest second.
 */
#include "pipeline/demo.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "lib/panic.hpp"
#include "lib/worker_thread.hpp"
#include "pipeline/ingest.hpp"

namespace velkor {

namespace {

// All waveform arithmetic is 32-bit float, with float constants: the chunks are compared
// byte for byte.
std::int16_t sat(float x) {
  // Clamping must come before the cast, since converting a float outside the integer's range is
  // undefined. 40000 gives 32767, and -3000.7 gives -3000.
  if (!(x >= -32768.0f)) x = -32768.0f;  // NaN cannot occur; clamp it low anyway
  if (x > 32767.0f) x = 32767.0f;
  return static_cast<std::int16_t>(std::trunc(x));
}
// Does not clamp: callers must stay in range, and here the waves reach 300 at most.
std::int32_t trunc32(float x) { return static_cast<std::int32_t>(std::trunc(x)); }

// Low byte first: -2 is written as FE FF.
void put16(std::vector<std::uint8_t>& v, std::int16_t x) {
  auto u = static_cast<std::uint16_t>(x);
  v.push_back(static_cast<std::uint8_t>(u & 0xFF));
  v.push_back(static_cast<std::uint8_t>(u >> 8));
}
// Low byte first: 5200 (0x1450) is written as 50 14 00 00.
void put32(std::vector<std::uint8_t>& v, std::int32_t x) {
  auto u = static_cast<std::uint32_t>(x);
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}
// Wraps instead of saturating, so the caller keeps the sum in range; the largest here is 800 +
// 16384 = 17184.
std::int16_t add16(std::int16_t a, int b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(a + b)); }

// Damage is applied to a finished frame, so its checksum no longer fits. The index must lie inside
// the frame when damage is set, and a non-zero mask is needed for the byte to change.
void append_damaged(std::vector<std::uint8_t>& chunk, std::vector<std::uint8_t> frame, bool damage, std::size_t index,
                    std::uint8_t mask) {
  if (damage) frame[index] ^= mask;
  chunk.insert(chunk.end(), frame.begin(), frame.end());
}

std::string two_decimals(float x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(x));
  return buf;
}

// One tick every 100 ms through the sources' batch rule (each tick is older than the batch
// age, so it goes on as one chunk), until asked to stop; the batch's quiet rule settles the
// parser's waiting verdicts as for a link, at once when the generator ends. The application is
// held only while a chunk or a settle is handed over.
void demo_loop(std::stop_token stop, const std::weak_ptr<App>& weak_app, const std::shared_ptr<Pipeline>& pipeline) {
  std::mutex m;
  std::condition_variable_any wake;
  RxBatch batch(
      [&](std::vector<std::uint8_t>&& bytes) {
        if (AppHandle app = weak_app.lock()) return hand_over(pipeline, app, std::move(bytes));
        // With the application gone the bytes are dropped, and the emptied vector is handed back
        // as the batch's callback must return one.
        bytes.clear();
        return std::move(bytes);
      },
      [] { return RxBatch::Clock::now(); },
      [&] {
        if (AppHandle app = weak_app.lock()) settle_quiet(pipeline, app);
      });
  for (std::uint64_t c = 0; !stop.stop_requested(); ++c) {
    if (weak_app.expired()) return;
    batch.push(demo_chunk(c));
    batch.flush();
    std::unique_lock lk(m);
    // The predicate is never true, so the wait ends by timeout or by a stop request, not by a
    // spurious wake.
    wake.wait_for(lk, stop, std::chrono::milliseconds(100), [] { return false; });
    batch.idle();
  }
}

}  // namespace

// Layout: AA FF, id, payload length, payload, then two running sums taken over everything before
// them, header included. The length is a single byte, so a payload must not exceed 255 bytes. Id
// 01 with no payload gives AA FF 01 00 and the sums AA A7.
std::vector<std::uint8_t> encode_demo_frame(std::uint8_t id, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> f;
  f.reserve(payload.size() + 6);
  f.push_back(0xAA);
  f.push_back(0xFF);
  f.push_back(id);
  f.push_back(static_cast<std::uint8_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  std::uint8_t a = 0, b = 0;
  for (std::uint8_t x : f) {
    a = static_cast<std::uint8_t>(a + x);
    b = static_cast<std::uint8_t>(b + a);
  }
  f.push_back(a);
  f.push_back(b);
  return f;
}

// The tick number alone selects the parts. Tick 3 yields a damaged 0x03 frame (13 bytes), a 0x01
// frame (19) and a 0x55 0x52 frame (11), 43 bytes in all.
std::vector<std::uint8_t> demo_chunk(std::uint64_t c) {
  std::vector<std::uint8_t> chunk;
  chunk.reserve(128);
  const float d = static_cast<float>(c);
  const float e = std::cos(0.083f * d);
  const float f = std::sin(0.031f * d);
  const float g = std::sin(0.05f * d);

  {
    std::vector<std::uint8_t> p;
    put16(p, sat(g * 3000.0f));
    put16(p, sat(e * 3000.0f));
    put16(p, sat(f * 18000.0f));
    p.push_back(static_cast<std::uint8_t>((c / 5) % 4));
    // Damages ticks 3, 32, 61 and so on. Index 4 to 9 falls within the seven payload bytes, which
    // start at 4, so header and length stay intact; tick 3 hits byte 7.
    append_damaged(chunk, encode_demo_frame(0x03, p), c % 29 == 3, (c % 6) + 4, 0x77);
  }
  if (c % 4 == 1) {
    std::vector<std::uint8_t> p;
    p.push_back(1);
    p.push_back(static_cast<std::uint8_t>((c / 8) % 6 + 12));
    // The large base is added as an integer: near 116 million a 32-bit float moves in steps of 8,
    // which would swallow small changes of the wave.
    put32(p, 116391280 + trunc32(std::sin(0.01f * d) * 300.0f));
    put32(p, 399112340 + trunc32(std::cos(0.013f * d) * 200.0f));
    put32(p, 5200 + trunc32(g * 30.0f));
    put16(p, sat(std::sin(0.07f * d) * 120.0f));
    put16(p, sat(std::cos(0.06f * d) * 90.0f));
    put16(p, 0);
    p.push_back(12);
    p.push_back(30);
    p.push_back(25);
    // This branch has c % 4 == 1, so the index is 7 or 11, both inside the payload. The first
    // damaged tick is 5, at byte 11.
    append_damaged(chunk, encode_demo_frame(0x30, p), c % 31 == 5, (c & 5) + 6, 0x81);
  }
  if (c % 8 == 3) {
    std::vector<std::uint8_t> p;
    put16(p, sat(std::sin(0.09f * d) * 300.0f));
    put16(p, sat(std::cos(0.07f * d) * 300.0f));
    put16(p, add16(sat(std::sin(0.11f * d) * 250.0f), 16384));
    put16(p, sat(std::sin(0.13f * d) * 2000.0f));
    put16(p, sat(std::cos(0.08f * d) * 2000.0f));
    put16(p, sat(g * 2000.0f));
    p.push_back(static_cast<std::uint8_t>((c / 10) % 4));
    auto frame = encode_demo_frame(0x01, p);
    chunk.insert(chunk.end(), frame.begin(), frame.end());
  }
  if (c % 3 == 0) {
    std::vector<std::uint8_t> s{0x55};
    // The three kinds take turns, each returning after nine ticks: tick 0 sends 0x51, tick 3 0x52,
    // tick 6 0x53.
    switch ((c / 3) % 3) {
      case 0:
        s.push_back(0x51);
        put16(s, sat(std::sin(0.06f * d) * 1638.0f));
        put16(s, sat(std::cos(0.045f * d) * 1638.0f));
        put16(s, add16(sat(std::sin(0.09f * d) * 800.0f), 16384));
        put16(s, add16(sat(std::sin(0.01f * d) * 150.0f), 2600));
        break;
      case 1:
        s.push_back(0x52);
        put16(s, sat(std::sin(0.04f * d) * 3277.0f));
        put16(s, sat(std::cos(0.06f * d) * 3277.0f));
        put16(s, sat(std::sin(0.03f * d) * 3277.0f));
        put16(s, add16(sat(std::sin(0.02f * d) * 20.0f), 740));
        break;
      default:
        s.push_back(0x53);
        put16(s, sat(g * 6000.0f));
        put16(s, sat(e * 6000.0f));
        put16(s, sat(f * 29127.0f));
        put16(s, 256);
        break;
    }
    std::uint8_t sum = 0;
    for (std::uint8_t x : s) sum = static_cast<std::uint8_t>(sum + x);
    s.push_back(sum);
    // Index 2 to 9 covers the eight data bytes and spares the two leading bytes and the sum at 10.
    // The first damaged tick is 45, at byte 7.
    append_damaged(chunk, std::move(s), c % 19 == 7, (c % 8) + 2, 0x55);
  }
  if (c % 5 == 2) {
    const float a = std::sin(0.09f * d) * 10.0f;
    const float b = std::cos(0.04f * d) * 2.0f - 5.0f;
    std::string line = two_decimals(a) + "," + two_decimals(b);
    // One line in three gets a third column: tick 2 has three values, ticks 7 and 12 have two,
    // tick 17 has three again.
    if (c % 3 == 2) line += ",7.25";
    line += '\n';
    chunk.insert(chunk.end(), line.begin(), line.end());
  }
  return chunk;
}

// The worker holds the application weakly, so a running demo does not keep it alive, but shares
// ownership of the pipeline. Returns false while an earlier worker has not been joined.
bool demo_start(const AppHandle& app, DemoSource& demo) {
  std::lock_guard lk(demo.mutex);
  if (demo.worker.joinable()) return false;
  demo.worker = start_worker("demo", [weak = std::weak_ptr<App>(app), pipeline = demo.capture](std::stop_token stop) {
    demo_loop(stop, weak, pipeline);
  });
  return true;
}

// The mutex stays held through the join and the drain, so a start or a running query from another
// thread waits until the stop is complete.
void demo_stop(DemoSource& demo) {
  std::lock_guard lk(demo.mutex);
  if (!demo.worker.joinable()) return;
  // Ends the generator (a sleeping one wakes at once), then lets its last tick through
  // ingest, so nothing of it is received after the stop.
  demo.worker.request_stop();
  demo.worker.join();
  demo.worker = std::jthread();
  // Must follow the join: until the worker has ended it could still hand over a chunk after the
  // drain.
  drain_ingest_stage(*demo.capture);
}

bool demo_running(DemoSource& demo) {
  std::lock_guard lk(demo.mutex);
  return demo.worker.joinable();
}

}  // namespace velkor
