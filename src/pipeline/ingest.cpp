#include "pipeline/ingest.hpp"

#include <mutex>

#include "busevt/bin_bus.hpp"
#include "lib/clock.hpp"
#include "lib/events.hpp"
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

namespace {

// What storing a chunk leaves for its rows to be written and published.
struct Stored {
  std::uint64_t ts = 0;
  bool counters_ok = false;  // the parser's lock held: frames and counters are this chunk's
  ParserEngine::Found found;
  std::optional<std::string> record_failure;
};

// Under the ordering lock: the chunk into the ring, its frames found and checked, their spans
// queued, the chunk recorded.
// No bytes: the link has been quiet, the waiting verdicts are given.
void store_chunk(Pipeline& pipeline, std::span<const std::uint8_t> bytes, Stored& out) {
  out.ts = now_ms();
  out.counters_ok = false;
  CaptureStore& store = *pipeline.store;
  std::lock_guard order(store.order);
  bool stored = false;
  std::uint64_t chunk_start = 0;
  if (bytes.empty()) {
    auto parser = store.parser.lock();
    if (!parser.broken() && parser->waiting()) {
      parser->settle(out.found);
      out.counters_ok = true;
    }
  } else {
    auto ring = store.ring.lock();
    if (!ring.broken()) {
      chunk_start = ring->total();
      ring->push(bytes, out.ts);
      stored = true;
    }
  }
  // Without stream offsets the chunk cannot be parsed.
  if (stored && !bytes.empty()) {
    auto parser = store.parser.lock();
    if (!parser.broken()) {
      parser->find(bytes, chunk_start, out.ts, out.found);
      out.counters_ok = true;
    }
  }
  if (!out.counters_ok) out.found.frames.clear();
  const auto& frames = out.found.frames;
  if (!frames.empty()) {
    std::optional<std::uint64_t> oldest;
    {
      auto ring = store.ring.lock();
      if (!ring.broken()) oldest = ring->oldest();
    }
    auto spans = store.spans.lock();
    if (!spans.broken()) {
      // Frames come template by template: each run's id is looked up once.
      for (std::size_t k = 0; k < frames.size();) {
        std::size_t end = k + 1;
        while (end < frames.size() && frames[end].tpl == frames[k].tpl) ++end;
        spans->push_run(out.found.tpl_id(frames[k]), end - k, [&](std::size_t i) {
          const auto& f = frames[k + i];
          return SpanQueue::Item{f.seq, f.len, f.valid};
        });
        k = end;
      }
      if (oldest) spans->evict_before(*oldest);
    }
  }
  out.record_failure = bytes.empty() ? std::nullopt : record_chunk(*pipeline.recorder, bytes);
}

// The chunk's rows written from what storing found, then the chunk published with them.
void publish_stored(Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes, const Stored& s) {
  if (!app) return;
  // The rows of this thread's previous chunk: they are written over, keeping their storage.
  thread_local std::vector<FrameRow> spare_rows;
  FrameBatch batch;
  batch.rows = std::move(spare_rows);
  if (s.counters_ok) {
    s.found.write_rows(bytes, s.ts, batch.rows);
    batch.total = s.found.total;
    batch.errors = s.found.errors;
    batch.dropped = s.found.dropped;
  } else {
    batch.rows.clear();
  }
  CaptureSink& sink = *pipeline.sink;
  if (s.record_failure) {
    try {
      app->emit(events::kRecordError, Json{{"error", *s.record_failure}});
    } catch (const std::exception&) {
    }
  }
  if (!bytes.empty() || !batch.rows.empty()) sink.publish_chunk(*app, s.ts, bytes, batch);
  // Keeps what a usual chunk needs; the rows of a huge one are let go.
  if (batch.rows.capacity() <= 4096) spare_rows = std::move(batch.rows);
}

}  // namespace

void ingest(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  ingest(*pipeline, app, bytes);
}

void ingest(Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  thread_local Stored stored;
  store_chunk(pipeline, bytes, stored);
  publish_stored(pipeline, app, bytes, stored);
}

// ---- the ingest stage ----

// Two steps one after the other, each on its own thread and each in hand-over order: storing
// (ring, scan and checks, spans, recording: the store's order) and the rows with publishing
// (field decoding and the hand-over to the sink).
struct IngestStage {
  struct Item {
    AppHandle app;
    std::vector<std::uint8_t> chunk;
    Stored stored;
  };
  explicit IngestStage(Pipeline& pipeline)
      : publish("ingest-rows", kQueued,
                [&pipeline, this](Item& item) {
                  publish_stored(pipeline, item.app, item.chunk, item.stored);
                  recycle(item);
                }),
        store("ingest", kQueued, [&pipeline, this](Item& item) {
          item.stored.found = take_found();
          store_chunk(pipeline, item.chunk, item.stored);
          publish.push(std::move(item));
        }) {}
  // The storage given back last, or a fresh one.
  template <class T>
  T take_spare(std::vector<T>& list) {
    std::lock_guard lk(spare_mutex);
    if (list.empty()) return {};
    T t = std::move(list.back());
    list.pop_back();
    return t;
  }
  std::vector<std::uint8_t> take_buffer() { return take_spare(spare); }
  ParserEngine::Found take_found() { return take_spare(spare_found); }
  void recycle(Item& item) {
    item.chunk.clear();
    item.stored.found.installed.reset();
    std::lock_guard lk(spare_mutex);
    if (spare.size() < kSpare && item.chunk.capacity() <= 4 * RxBatch::kReserve) spare.push_back(std::move(item.chunk));
    if (spare_found.size() < kSpare && item.stored.found.frames.capacity() <= 8192)
      spare_found.push_back(std::move(item.stored.found));
  }
  void drain() {
    store.drain();
    publish.drain();
  }
  static constexpr std::size_t kQueued = 64;
  static constexpr std::size_t kSpare = 16;
  std::mutex spare_mutex;
  std::vector<std::vector<std::uint8_t>> spare;
  std::vector<ParserEngine::Found> spare_found;
  // Last, in this order: the storing step hands on to the publishing one, so it ends first.
  OrderedStage<Item> publish;
  OrderedStage<Item> store;
};

void start_ingest_stage(Pipeline& pipeline) {
  if (!pipeline.stage) pipeline.stage = std::make_shared<IngestStage>(pipeline);
}

void drain_ingest_stage(Pipeline& pipeline) {
  if (pipeline.stage) pipeline.stage->drain();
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
  pipeline->stage->store.push(IngestStage::Item{app, std::move(chunk), {}});
  return next;
}

void settle_quiet(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app) {
  if (pipeline->stage) {
    // After the chunks handed over before it: one still queued may be the one that leaves a
    // verdict waiting.
    pipeline->stage->store.push(IngestStage::Item{app, {}, {}});
    return;
  }
  thread_local Stored stored;
  store_chunk(*pipeline, {}, stored);
  publish_stored(*pipeline, app, {}, stored);
}

RxBatch::RxBatch(std::shared_ptr<Pipeline> pipeline, AppHandle app)
    : RxBatch([pipeline, app](std::vector<std::uint8_t>&& bytes) { return hand_over(pipeline, app, std::move(bytes)); },
              [] { return Clock::now(); }, [pipeline, app] { settle_quiet(pipeline, app); }) {}

RxBatch::RxBatch(Sink sink, Now now, std::function<void()> quiet)
    : sink_(std::move(sink)), now_(std::move(now)), quiet_(std::move(quiet)), last_flush_(now_()) {
  buf_.reserve(kReserve);
}

RxBatch::~RxBatch() {
  // A destructor cannot report a failure: the next quiet spell of a source settles instead.
  try {
    flush();
    if (!quiet_told_ && quiet_) quiet_();
  } catch (const std::exception&) {
  }
}

void RxBatch::idle() {
  if (quiet_told_ || !buf_.empty() || now_() - last_flush_ < kQuiet) return;
  quiet_told_ = true;
  if (quiet_) quiet_();
}

void RxBatch::push(std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  if (is_due()) flush();
}

void RxBatch::flush() {
  if (buf_.empty()) return;  // the age keeps counting from the last real hand-over
  buf_ = sink_(std::move(buf_));
  buf_.clear();
  quiet_told_ = false;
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
