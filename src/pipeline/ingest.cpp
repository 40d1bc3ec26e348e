#include "pipeline/ingest.hpp"

#include "busevt/bin_bus.hpp"
#include "lib/clock.hpp"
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
  if (bytes.empty()) return;
  const std::uint64_t ts = now_ms();
  CaptureStore& store = *pipeline->store;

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
    record_failure = record_chunk(*pipeline->recorder, bytes);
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
  CaptureSink& sink = *pipeline->sink;
  if (record_failure) {
    try {
      app->emit("record:error", Json{{"error", *record_failure}});
    } catch (const std::exception&) {
    }
  }
  sink.emit_rx(*app, ts, ts, bytes);
  if (!rows.empty() && counters_ok) {
    batch.rows = std::move(rows);
    batch.emit_ts = now_ms();
    sink.emit_frames(*app, batch);
    rows = std::move(batch.rows);
  }
}

RxBatch::RxBatch() : last_flush_(Clock::now()) { buf_.reserve(kReserve); }

void RxBatch::push(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  if (buf_.size() > kReserve - 1 || Clock::now() - last_flush_ >= kMaxAge) flush(pipeline, app);
}

void RxBatch::flush(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app) {
  ingest(pipeline, app, buf_);
  // ingest copies what it keeps, so the buffer and its reserve can be reused.
  buf_.clear();
  last_flush_ = Clock::now();
}

void RxBatch::flush_if_due(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app) {
  if (buf_.empty()) return;
  if (buf_.size() > kReserve - 1 || Clock::now() - last_flush_ >= kMaxAge) flush(pipeline, app);
}

}  // namespace velkor
