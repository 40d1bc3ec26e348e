// The binary event bus: at most one page channel; JSON fallback events while none is registered.
#pragma once

#include <cstdint>
#include <span>

#include "lib/app.hpp"
#include "lib/sync.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

// Where the receive road and the links publish what the pages see of the capture. Each item
// goes out at once; failures to deliver are ignored. The bus below implements it.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes) = 0;
  virtual void emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) = 0;
  virtual void emit_frames(App& app, const FrameBatch& batch) = 0;
};

class BinBus final : public CaptureSink {
 public:
  // ipc_subscribe: the newest registration replaces the older one. With a broken lock the
  // given channel is dropped.
  void subscribe(ChannelHandle channel);
  // The registered channel; null when none is registered or the lock is broken.
  ChannelHandle current_channel();

  // Each item goes out as one binary message on the channel, or as its JSON event when no
  // channel is registered. Send and emit failures are ignored.
  void emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes) override;
  void emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) override;
  void emit_frames(App& app, const FrameBatch& batch) override;

  void mark_broken_for_test() { channel_.mark_broken_for_test(); }

 private:
  Guarded<ChannelHandle> channel_;
};

}  // namespace velkor
