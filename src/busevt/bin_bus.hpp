// The binary event bus: at most one page channel; JSON fallback events while none is registered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "busevt/bus_codec.hpp"
#include "lib/app.hpp"
#include "lib/message_buffer.hpp"
#include "lib/sync.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

// Where the receive road and the links publish what the pages see of the capture, in the order
// handed over; failures to deliver are ignored. The bus below implements it.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last,
                       std::span<const std::uint8_t> bytes) = 0;
  virtual void emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) = 0;
  virtual void emit_frames(App& app, const FrameBatch& batch) = 0;
  // One received chunk with the frames found in it (rows may be empty): its received bytes,
  // then its frames stamped with the time they go out. A sink may keep the rows; `frames.rows`
  // then holds storage to write the next chunk's rows over.
  virtual void publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames);
};

class BinBus final : public CaptureSink {
 public:
  // Inline: every message is encoded and sent on the caller's thread. Staged: received chunks
  // and sent bytes are encoded and sent by the bus's own workers (two, taking turns), in the
  // order they were published, so the receiving side only hands them over.
  enum class Delivery { Inline, Staged };
  explicit BinBus(Delivery delivery = Delivery::Inline);
  ~BinBus();

  // ipc_subscribe: the newest registration replaces the older one; its first message is the
  // totals (the parser's counters as last published, nothing sent yet). With a broken lock the
  // given channel is dropped.
  void subscribe(ChannelHandle channel);
  // The registered channel; null when none is registered or the lock is broken.
  ChannelHandle current_channel();

  // Each item goes out as one binary message on the channel, followed by the registration's
  // totals (`Channel::send_summary`), or as its JSON event when no channel is registered.
  // Send and emit failures are ignored.
  void emit_rx(App& app, std::uint64_t ts_first, std::uint64_t ts_last, std::span<const std::uint8_t> bytes) override;
  void emit_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes) override;
  void emit_frames(App& app, const FrameBatch& batch) override;

  // Staged, the rows move to the worker; `frames.rows` gets storage back that it is done with.
  void publish_chunk(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes, FrameBatch& frames) override;

  void mark_broken_for_test() { channel_.mark_broken_for_test(); }
  // Waits until everything published so far has been sent (staged; inline it already has).
  void drain();

 private:
  struct Item;
  class Stage;
  // One registered channel and what was sent on it; its lock keeps each item's messages and
  // the totals that count them in one order.
  struct Registration {
    ChannelHandle channel;
    std::mutex mutex;
    ChannelTotals totals;
  };
  using RegistrationHandle = std::shared_ptr<Registration>;
  RegistrationHandle current();
  // Sends the totals after what `reg` just sent (under its lock).
  void send_totals(Registration& reg);
  // Sends a chunk's messages: its frames already encoded for `reg` (null: the JSON events).
  void deliver_chunk(Item& item, const RegistrationHandle& reg, std::vector<MessageBuffer>& frames_messages);
  void send_tx(App& app, std::uint64_t ts, std::span<const std::uint8_t> bytes);
  void note_counters(const FrameBatch& batch);

  Guarded<RegistrationHandle> channel_;
  std::uint64_t registrations_ = 0;  // under channel_'s lock
  // The parser's counters as last published, for a registration's first totals.
  std::mutex counters_mutex_;
  std::uint64_t last_total_ = 0;
  std::uint64_t last_errors_ = 0;
  std::uint64_t last_dropped_ = 0;
  // The messages' storage, back from the socket writer for the next ones.
  const std::shared_ptr<BufferPool> pool_ = BufferPool::create();
  std::unique_ptr<Stage> stage_;  // only when staged
};

}  // namespace velkor
