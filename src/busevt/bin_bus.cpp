#include "busevt/bin_bus.hpp"

#include <array>
#include <condition_variable>
#include <mutex>

#include "busevt/bus_codec.hpp"
#include "busevt/frame_json.hpp"
#include "lib/clock.hpp"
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
        : encoder(bus.pool_), stage("bus-send", kQueued / kLanes, [&bus, &owner, this](Item& item) {
            owner.handle(bus, *this, item);
          }) {}
    FramesEncoder encoder;
    std::vector<MessageBuffer> messages;
    OrderedStage<Item> stage;  // last: its worker uses the members above
  };

  void handle(BinBus& bus, Lane& lane, Item& item) {
    ChannelHandle ch = item.tx ? nullptr : bus.current_channel();
    lane.messages.clear();
    if (ch && !item.frames.rows.empty()) {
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
      bus.deliver_chunk(item, ch, lane.messages);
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
  *slot = std::move(channel);
}

ChannelHandle BinBus::current_channel() {
  auto slot = channel_.lock();
  if (slot.broken()) return nullptr;
  return *slot;
}

void BinBus::emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes) {
  ChannelHandle ch = current_channel();
  const std::uint64_t emit_ts = now_ms();
  if (!ch) {
    deliver([&] { app.emit_text("serial:rx", rx_json(ts_first, ts_last, emit_ts, bytes)); });
    return;
  }
  deliver([&] { ch->send(encode_rx_message(ts_first, ts_last, emit_ts, bytes, pool_.get())); });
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
  ChannelHandle ch = current_channel();
  if (!ch) {
    deliver([&] { app.emit_text("serial:tx", tx_json(ts, bytes)); });
    return;
  }
  deliver([&] { ch->send(encode_tx_message(ts, bytes, pool_.get())); });
}

void BinBus::emit_frames(App& app, const FrameBatch& batch) {
  ChannelHandle ch = current_channel();
  if (!ch) {
    deliver([&] { app.emit_text("parser:frames", frame_batch_json(batch)); });
    return;
  }
  std::vector<MessageBuffer> messages;
  FramesEncoder(pool_).encode(batch, messages);
  for (auto& msg : messages) deliver([&] { ch->send(std::move(msg)); });
}

void CaptureSink::publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames) {
  emit_rx(app, ts, ts, bytes);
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

void BinBus::deliver_chunk(Item& item, const ChannelHandle& ch, std::vector<MessageBuffer>& frames_messages) {
  App& app = *item.app;
  const std::span<const std::uint8_t> bytes = item.message.bytes().subspan(wire::rx_head.size());
  const std::uint64_t emit_ts = now_ms();
  if (!ch) {
    deliver([&] { app.emit_text("serial:rx", rx_json(item.ts, item.ts, emit_ts, bytes)); });
  } else {
    wire::put(item.message.data(), wire::rx::emit_ts, emit_ts);
    deliver([&] { ch->send(std::move(item.message)); });
  }
  if (item.frames.rows.empty()) return;
  if (!ch) {
    item.frames.emit_ts = now_ms();
    deliver([&] { app.emit_text("parser:frames", frame_batch_json(item.frames)); });
    return;
  }
  for (auto& msg : frames_messages) deliver([&] { ch->send(std::move(msg)); });
}

}  // namespace velkor
