// The single entry for received bytes, and the worker-side batch that feeds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <vector>

#include "lib/app.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// Stamps, stores, parses, queues spans, records and publishes one chunk (to the pipeline's
// sink; events through app). Never fails towards its caller; 0 bytes do nothing.
void ingest(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes);
void ingest(Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes);

// The link has been quiet, or its source stopped: the parser gives the failed candidates still
// waiting their verdicts (ParserEngine::settle) and their rows are published like a chunk's,
// without bytes. Keeps its place among the chunks handed over (whether a verdict waits is asked
// in that place, after them); does nothing while none waits.
void settle_quiet(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app);

// How a source hands a received chunk on: to ingest on the caller's thread, or, once the
// pipeline's ingest stage runs, to that stage's worker, which ingests the chunks of every
// source in the order they were handed over. Answers an empty buffer to fill next.
std::vector<std::uint8_t> hand_over(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app,
                                    std::vector<std::uint8_t>&& chunk);
// Starts the ingest stage (start-up does this; tests ingest on their own thread).
void start_ingest_stage(Pipeline& pipeline);
// Waits until every chunk handed over so far is ingested.
void drain_ingest_stage(Pipeline& pipeline);

// The one hand-over rule of every source (serial reader, TCP client, TCP server, UDP, demo):
// received bytes are gathered and handed on once more than 16,383 are held, or once 33 ms
// have passed since the last hand-over. The same rule settles the parser's waiting verdicts for
// every source: 200 ms after its last bytes (idle), and at once when the source stops (the
// batch ends with its source: a closed link, a lost connection, a stopped demo).
class RxBatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReserve = 16384;
  static constexpr auto kMaxAge = std::chrono::milliseconds(33);
  // After this long without received bytes the link counts as quiet (see settle_quiet).
  static constexpr auto kQuiet = std::chrono::milliseconds(200);
  // Takes the held bytes; answers an empty buffer to fill next.
  using Sink = std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>&&)>;
  using Now = std::function<Clock::time_point()>;

  // Into the pipeline through hand_over, on the steady clock.
  RxBatch(std::shared_ptr<Pipeline> pipeline, AppHandle app);
  // Into any sink, on the given clock (the serial reader's, which its tests drive); `quiet` is
  // called by idle() once the link has been quiet.
  RxBatch(Sink sink, Now now, std::function<void()> quiet = {});
  // The source stopped: what is held is handed over and, when bytes went out since the link was
  // last told quiet, it is told so at once.
  ~RxBatch();
  RxBatch(const RxBatch&) = delete;
  RxBatch& operator=(const RxBatch&) = delete;

  // Adds bytes; hands over when a threshold is reached.
  void push(std::span<const std::uint8_t> bytes);
  // Hands over what is held (nothing when empty).
  void flush();
  void flush_if_due();
  // The owner found nothing to read: after kQuiet without bytes, once per quiet spell, the link
  // counts as quiet.
  void idle();
  // The age counts from now, as after a hand-over (a reopened port starts afresh).
  void restart();
  // When the held bytes fall due; nullopt while empty.
  std::optional<Clock::time_point> due() const;
  bool empty() const { return buf_.empty(); }
  std::size_t size() const { return buf_.size(); }

 private:
  bool is_due() const { return buf_.size() > kReserve - 1 || now_() - last_flush_ >= kMaxAge; }

  Sink sink_;
  Now now_;
  std::function<void()> quiet_;
  bool quiet_told_ = true;  // nothing received since the link was last told quiet
  std::vector<std::uint8_t> buf_;
  Clock::time_point last_flush_;
};

}  // namespace velkor
