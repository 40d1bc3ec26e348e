#include "busevt/bin_bus.hpp"

#include "busevt/bus_codec.hpp"
#include "busevt/frame_json.hpp"
#include "lib/clock.hpp"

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
  deliver([&] { ch->send(encode_rx_message(ts_first, ts_last, emit_ts, bytes)); });
}

void BinBus::emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) {
  ChannelHandle ch = current_channel();
  if (!ch) {
    deliver([&] { app.emit_text("serial:tx", tx_json(ts, bytes)); });
    return;
  }
  deliver([&] { ch->send(encode_tx_message(ts, bytes)); });
}

void BinBus::emit_frames(App& app, const FrameBatch& batch) {
  ChannelHandle ch = current_channel();
  if (!ch) {
    deliver([&] { app.emit_text("parser:frames", frame_batch_json(batch)); });
    return;
  }
  for (auto& msg : encode_frames_messages(batch)) deliver([&] { ch->send(std::move(msg)); });
}

}  // namespace velkor
