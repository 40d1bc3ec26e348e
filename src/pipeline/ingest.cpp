#include "pipeline/ingest.hpp"

#include <mutex>

#include "busevt/bin_bus.hpp"
#include "lib/clock.hpp"
#include "lib/ordered_stage.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

namespace {

// Writes the chunk to the open recording; the first failure of a recording is returned
// once, for the page to hear about it.
std::optional<std::string> record_chunk(Recorder& recorder, std::span<const std::uint8_t> bytes) {
  auto rec = recorder.lock();
  if (rec.broken() || !rec->current) return std::nullopt;
  int err = write_all(rec->current->file.get(), bytes);
  if (err == 0 || rec->current->failure) return std::nullopt;
  rec->current->failure = "写入日志文件失败: " + os_error_text(err);
  return rec->current->failure;
}

}  // namespace

void ingest(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  ingest(*pipeline, app, bytes);
}

void ingest(Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::uint64_t ts = now_ms();
  CaptureStore& store = *pipeline.store;

  // The rows of this thread's previous chunk: the engine writes over them, keeping their storage.
  thread_local std::vector<FrameRow> spare_rows;
  std::vector<FrameRow> rows = std::move(spare_rows);
  bool counters_ok = false;
  FrameBatch batch;
  std::optional<std::string> record_failure;
  {
    std::lock_guard order(store.order);
    bool stored = false;
    std::uint64_t chunk_start = 0;
    {
      auto ring = store.ring.lock();
      if (!ring.broken()) {
        chunk_start = ring->total();
        ring->push(bytes, ts);
        stored = true;
      }
    }
    // Without stream offsets the chunk cannot be parsed.
    if (stored) {
      auto parser = store.parser.lock();
      if (!parser.broken()) {
        parser->refill(bytes, chunk_start, ts, rows);
        batch.total = parser->total();
        batch.errors = parser->errors();
        batch.dropped = parser->dropped();
        counters_ok = true;
      }
    }
    if (!counters_ok) rows.clear();
    if (!rows.empty()) {
      std::optional<std::uint64_t> oldest;
      {
        auto ring = store.ring.lock();
        if (!ring.broken()) oldest = ring->oldest();
      }
      auto spans = store.spans.lock();
      if (!spans.broken()) {
        for (const FrameRow& r : rows) spans->push(r.tpl_id, r.seq, r.len, r.valid);
        if (oldest) spans->evict_before(*oldest);
      }
    }
    record_failure = record_chunk(*pipeline.recorder, bytes);
  }
  // Keeps what a usual chunk needs; the rows of a huge one are let go.
  struct Keep {
    std::vector<FrameRow>& rows;
    std::vector<FrameRow>& spare;
    ~Keep() {
      if (rows.capacity() <= 4096) spare = std::move(rows);
    }
  } keep{rows, spare_rows};

  if (!app) return;
  CaptureSink& sink = *pipeline.sink;
  if (record_failure) {
    try {
      app->emit("record:error", Json{{"error", *record_failure}});
    } catch (const std::exception&) {
    }
  }
  batch.rows = std::move(rows);
  sink.publish_chunk(*app, ts, bytes, batch);
  rows = std::move(batch.rows);
}

// ---- the ingest stage ----

struct IngestStage {
  struct Item {
    AppHandle app;
    std::vector<std::uint8_t> chunk;
  };
  explicit IngestStage(Pipeline& pipeline)
      : stage("ingest", kQueued, [&pipeline, this](Item& item) {
          ingest(pipeline, item.app, item.chunk);
          item.chunk.clear();
          std::lock_guard lk(spare_mutex);
          if (spare.size() < kSpare && item.chunk.capacity() <= 4 * RxBatch::kReserve) spare.push_back(std::move(item.chunk));
        }) {}
  std::vector<std::uint8_t> take_buffer() {
    std::lock_guard lk(spare_mutex);
    if (spare.empty()) return {};
    std::vector<std::uint8_t> b = std::move(spare.back());
    spare.pop_back();
    return b;
  }
  static constexpr std::size_t kQueued = 64;
  static constexpr std::size_t kSpare = 16;
  std::mutex spare_mutex;
  std::vector<std::vector<std::uint8_t>> spare;
  OrderedStage<Item> stage;  // last: its worker uses the members above
};

void start_ingest_stage(Pipeline& pipeline) {
  if (!pipeline.stage) pipeline.stage = std::make_shared<IngestStage>(pipeline);
}

void drain_ingest_stage(Pipeline& pipeline) {
  if (pipeline.stage) pipeline.stage->stage.drain();
}

std::vector<std::uint8_t> hand_over(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app,
                                    std::vector<std::uint8_t>&& chunk) {
  if (chunk.empty()) return std::move(chunk);
  if (!pipeline->stage) {
    ingest(*pipeline, app, chunk);
    chunk.clear();
    return std::move(chunk);
  }
  std::vector<std::uint8_t> next = pipeline->stage->take_buffer();
  pipeline->stage->stage.push(IngestStage::Item{app, std::move(chunk)});
  return next;
}

RxBatch::RxBatch(std::shared_ptr<Pipeline> pipeline, AppHandle app)
    : RxBatch([pipeline = std::move(pipeline), app = std::move(app)](std::vector<std::uint8_t>&& bytes) {
        return hand_over(pipeline, app, std::move(bytes));
      },
      [] { return Clock::now(); }) {}

RxBatch::RxBatch(Sink sink, Now now) : sink_(std::move(sink)), now_(std::move(now)), last_flush_(now_()) {
  buf_.reserve(kReserve);
}

void RxBatch::push(std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  if (is_due()) flush();
}

void RxBatch::flush() {
  if (buf_.empty()) return;  // the age keeps counting from the last real hand-over
  buf_ = sink_(std::move(buf_));
  buf_.clear();
  if (buf_.capacity() < kReserve) buf_.reserve(kReserve);
  last_flush_ = now_();
}

void RxBatch::flush_if_due() {
  if (is_due()) flush();
}

void RxBatch::restart() { last_flush_ = now_(); }

std::optional<RxBatch::Clock::time_point> RxBatch::due() const {
  if (buf_.empty()) return std::nullopt;
  return last_flush_ + kMaxAge;
}

}  // namespace velkor
