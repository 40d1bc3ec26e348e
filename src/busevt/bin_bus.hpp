// The binary event bus: at most one page channel; JSON fallback events while none is registered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/app.hpp"
#include "lib/sync.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

class BinBus {
 public:
  // Inline: every message is encoded and sent on the caller's thread. Staged: received chunks
  // and sent bytes are encoded and sent by the bus's own worker, in the order they were
  // published, so the receiving side only hands them over.
  enum class Delivery { Inline, Staged };
  explicit BinBus(Delivery delivery = Delivery::Inline);
  ~BinBus();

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

  // One received chunk with the frames found in it (rows may be empty): its received-bytes
  // message, then its frame messages. Staged, the rows move to the worker; `rows` then gets
  // storage back that the worker is done with.
  void publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames);

  void mark_broken_for_test() { channel_.mark_broken_for_test(); }
  // Waits until everything published so far has been sent (staged; inline it already has).
  void drain();

 private:
  struct Item;
  class Stage;
  void deliver_chunk(Item& item);
  void send_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes);

  Guarded<ChannelHandle> channel_;
  std::unique_ptr<Stage> stage_;  // only when staged
};

// Sent bytes (channel message kind 3, or the "serial:tx" event); ts is now_ms. BinBus is found through app.
void emit_tx(const AppHandle& app, std::span<const std::uint8_t> bytes);

}  // namespace velkor
