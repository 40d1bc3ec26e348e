// The binary event bus: at most one page channel; JSON fallback events while none is registered.
#pragma once

#include <cstdint>
#include <span>

#include "lib/app.hpp"
#include "lib/sync.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

class BinBus {
 public:
  // ipc_subscribe: the newest registration replaces the older one. With a broken lock the
  // given channel is dropped.
  void subscribe(ChannelHandle channel);
  // The registered channel; null when none is registered or the lock is broken.
  ChannelHandle current_channel();

  // Each item goes out as one binary message on the channel, or as its JSON event when no
  // channel is registered. Send and emit failures are ignored.
  void emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes);
  void emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes);
  void emit_frames(App& app, const FrameBatch& batch);

  void mark_broken_for_test() { channel_.mark_broken_for_test(); }

 private:
  Guarded<ChannelHandle> channel_;
};

// Sent bytes (channel message kind 3, or the "serial:tx" event); ts is now_ms. BinBus is found through app.
void emit_tx(const AppHandle& app, std::span<const std::uint8_t> bytes);

}  // namespace velkor
