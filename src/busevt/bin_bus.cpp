#include "busevt/bin_bus.hpp"

#include <array>
#include <condition_variable>
#include <mutex>

#include "busevt/bus_codec.hpp"
#include "busevt/frame_json.hpp"
#include "lib/clock.hpp"
#include "lib/events.hpp"
#include "lib/ordered_stage.hpp"

namespace velkor {

namespace {
// Failures to deliver are ignored: nothing is retried or queued.
template <typename F>
void deliver(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}
}  // namespace

// What the stage sends: a received chunk's message (already written, its emit time set when
// it goes out) with the chunk's frames, or sent bytes; `seq` is its place in publication order.
struct BinBus::Item {
  App* app = nullptr;
  bool tx = false;
  std::uint64_t ts = 0;
  std::uint64_t seq = 0;
  MessageBuffer message;           // rx: the whole received-bytes message
  std::vector<std::uint8_t> sent;  // tx: the bytes
  FrameBatch frames;
};

// Two lanes, each a worker of its own, take alternate items: each encodes its chunk's frames
// beside the other, then sends once every earlier item has been sent, so the messages go out
// in publication order while encoding, the send side's main work, has two cores.
class BinBus::Stage {
 public:
  static constexpr std::size_t kLanes = 2;
  static constexpr std::size_t kQueued = 64;  // in all lanes
  static constexpr std::size_t kSpare = 8;

  explicit Stage(BinBus& bus) {
    for (auto& lane : lanes) lane = std::make_unique<Lane>(bus, *this);
  }

  void push(Item item) {
    // One order for every publisher: the place and the lane are taken together.
    std::lock_guard lk(push_mutex);
    item.seq = next_seq++;
    lanes[item.seq % kLanes]->stage.push(std::move(item));
  }
  void drain() {
    for (auto& lane : lanes) lane->stage.drain();
  }

  // Row storage the lanes are done with, so the engine can write over it again.
  std::vector<FrameRow> take_rows() {
    std::lock_guard lk(spare_mutex);
    if (spare.empty()) return {};
    std::vector<FrameRow> rows = std::move(spare.back());
    spare.pop_back();
    return rows;
  }

 private:
  struct Lane {
    Lane(BinBus& bus, Stage& owner)
        : encoder(bus.pool_),
          stage("bus-send", kQueued / kLanes, [&bus, &owner, this](Item& item) { owner.handle(bus, *this, item); }) {}
    FramesEncoder encoder;
    std::vector<MessageBuffer> messages;
    OrderedStage<Item> stage;  // last: its worker uses the members above
  };

  void handle(BinBus& bus, Lane& lane, Item& item) {
    RegistrationHandle reg = item.tx ? nullptr : bus.current();
    lane.messages.clear();
    if (reg && !item.frames.rows.empty()) {
      item.frames.emit_ts = now_ms();
      deliver([&] { lane.encoder.encode(item.frames, lane.messages); });
    }
    {
      std::unique_lock lk(turn_mutex);
      turn.wait(lk, [&] { return next_send == item.seq; });
    }
    // The next item's turn comes whatever happens below.
    struct PassTurn {
      Stage& s;
      ~PassTurn() {
        {
          std::lock_guard lk(s.turn_mutex);
          ++s.next_send;
        }
        s.turn.notify_all();
      }
    } pass{*this};
    if (item.tx) {
      bus.send_tx(*item.app, item.ts, item.sent);
    } else {
      bus.deliver_chunk(item, reg, lane.messages);
    }
    lane.messages.clear();
    give_back(std::move(item.frames.rows));
  }

  void give_back(std::vector<FrameRow>&& rows) {
    if (rows.capacity() == 0 || rows.capacity() > 4096) return;  // the rows of a huge chunk are let go
    std::lock_guard lk(spare_mutex);
    if (spare.size() < kSpare) spare.push_back(std::move(rows));
  }

  std::mutex spare_mutex;
  std::vector<std::vector<FrameRow>> spare;
  std::mutex push_mutex;
  std::uint64_t next_seq = 0;
  std::mutex turn_mutex;
  std::condition_variable turn;
  std::uint64_t next_send = 0;
  std::array<std::unique_ptr<Lane>, kLanes> lanes;  // last: their workers use the members above
};

BinBus::BinBus(Delivery delivery) {
  if (delivery == Delivery::Staged) stage_ = std::make_unique<Stage>(*this);
}

BinBus::~BinBus() = default;

void BinBus::drain() {
  if (stage_) stage_->drain();
}

void BinBus::subscribe(ChannelHandle channel) {
  auto slot = channel_.lock();
  if (slot.broken()) return;  // the given channel is released when this call returns
  if (!channel) {
    slot->reset();
    return;
  }
  auto reg = std::make_shared<Registration>();
  reg->channel = std::move(channel);
  reg->totals.registration = ++registrations_;
  {
    std::lock_guard lk(counters_mutex_);
    reg->totals.total = last_total_;
    reg->totals.errors = last_errors_;
    reg->totals.dropped = last_dropped_;
  }
  // Before anything else is sent on it: the page starts counting from here.
  deliver([&] { reg->channel->send_summary(encode_totals_message(reg->totals, pool_.get()), true); });
  *slot = std::move(reg);
}

BinBus::RegistrationHandle BinBus::current() {
  auto slot = channel_.lock();
  if (slot.broken()) return nullptr;
  return *slot;
}

ChannelHandle BinBus::current_channel() {
  RegistrationHandle reg = current();
  return reg ? reg->channel : nullptr;
}

void BinBus::send_totals(Registration& reg) {
  deliver([&] { reg.channel->send_summary(encode_totals_message(reg.totals, pool_.get()), false); });
}

void BinBus::note_counters(const FrameBatch& batch) {
  std::lock_guard lk(counters_mutex_);
  last_total_ = batch.total;
  last_errors_ = batch.errors;
  last_dropped_ = batch.dropped;
}

void BinBus::emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes) {
  RegistrationHandle reg = current();
  const std::uint64_t emit_ts = now_ms();
  if (!reg) {
    deliver([&] { app.emit_text(events::kSerialRx, rx_json(ts_first, ts_last, emit_ts, bytes)); });
    return;
  }
  std::lock_guard lk(reg->mutex);
  deliver([&] { reg->channel->send(encode_rx_message(ts_first, ts_last, emit_ts, bytes, pool_.get())); });
  reg->totals.rx_bytes += bytes.size();
  send_totals(*reg);
}

void BinBus::emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) {
  if (stage_) {
    // Behind the received chunks already published, as it happened.
    Item item;
    item.app = &app;
    item.tx = true;
    item.ts = ts;
    item.sent.assign(bytes.begin(), bytes.end());
    stage_->push(std::move(item));
    return;
  }
  send_tx(app, ts, bytes);
}

void BinBus::send_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) {
  RegistrationHandle reg = current();
  if (!reg) {
    deliver([&] { app.emit_text(events::kSerialTx, tx_json(ts, bytes)); });
    return;
  }
  std::lock_guard lk(reg->mutex);
  deliver([&] { reg->channel->send(encode_tx_message(ts, bytes, pool_.get())); });
  reg->totals.tx_bytes += bytes.size();
  send_totals(*reg);
}

void BinBus::emit_frames(App& app, const FrameBatch& batch) {
  note_counters(batch);
  RegistrationHandle reg = current();
  if (!reg) {
    deliver([&] { app.emit_text(events::kParserFrames, frame_batch_json(batch)); });
    return;
  }
  std::vector<MessageBuffer> messages;
  FramesEncoder(pool_).encode(batch, messages);
  std::lock_guard lk(reg->mutex);
  for (auto& msg : messages) deliver([&] { reg->channel->send(std::move(msg)); });
  reg->totals.count(batch);
  send_totals(*reg);
}

// No bytes: rows a quiet link settled, without a received-bytes message.
void CaptureSink::publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames) {
  if (!bytes.empty()) emit_rx(app, ts, ts, bytes);
  if (frames.rows.empty()) return;
  frames.emit_ts = now_ms();
  emit_frames(app, frames);
}

void BinBus::publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames) {
  if (!stage_) {
    CaptureSink::publish_chunk(app, ts, bytes, frames);
    return;
  }
  Item item;
  item.app = &app;
  item.ts = ts;
  // The chunk's one copy: straight into the message that goes out.
  item.message = encode_rx_message(ts, ts, 0, bytes, pool_.get());
  item.frames.total = frames.total;
  item.frames.errors = frames.errors;
  item.frames.dropped = frames.dropped;
  item.frames.rows = std::move(frames.rows);
  frames.rows = stage_->take_rows();
  stage_->push(std::move(item));
}

void BinBus::deliver_chunk(Item& item, const RegistrationHandle& reg, std::vector<MessageBuffer>& frames_messages) {
  App& app = *item.app;
  note_counters(item.frames);
  const std::span<const std::uint8_t> bytes = item.message.bytes().subspan(wire::rx_head.size());
  const std::uint64_t emit_ts = now_ms();
  if (!reg) {
    if (!bytes.empty()) deliver([&] { app.emit_text(events::kSerialRx, rx_json(item.ts, item.ts, emit_ts, bytes)); });
    if (item.frames.rows.empty()) return;
    item.frames.emit_ts = now_ms();
    deliver([&] { app.emit_text(events::kParserFrames, frame_batch_json(item.frames)); });
    return;
  }
  std::lock_guard lk(reg->mutex);
  reg->totals.rx_bytes += bytes.size();
  wire::put(item.message.data(), wire::rx::emit_ts, emit_ts);
  if (!bytes.empty()) deliver([&] { reg->channel->send(std::move(item.message)); });
  for (auto& msg : frames_messages) deliver([&] { reg->channel->send(std::move(msg)); });
  reg->totals.count(item.frames);
  send_totals(*reg);
}

}  // namespace velkor
