// The channel messages, written in the layouts of bus_layout.hpp, and the JSON forms of the
// fallback events.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "busevt/bus_layout.hpp"
#include "lib/json_read.hpp"
#include "lib/message_buffer.hpp"
#include "lib/utf8.hpp"
#include "parser/frame_row.hpp"

namespace velkor {

// Standard base64 with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Each message is sized once and written into storage from `pool` (storage of its own
// without one).
MessageBuffer encode_rx_message(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                                std::span<const std::uint8_t> bytes, BufferPool* pool = nullptr);
MessageBuffer encode_tx_message(std::uint64_t ts, std::span<const std::uint8_t> bytes, BufferPool* pool = nullptr);

// What the bus sent on one registration of the channel: the parser's newest counters, the
// received and sent bytes and the rows of each template. A page counts what it got against
// it, so it knows what it missed wherever messages were dropped on the way.
struct ChannelTotals {
  struct Template {
    std::string id;
    std::uint64_t ok = 0;
    std::uint64_t err = 0;
  };
  std::uint64_t registration = 0;
  std::uint64_t total = 0;
  std::uint64_t errors = 0;
  std::uint64_t dropped = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::vector<Template> templates;  // in the order first sent

  // Adds the rows of one batch and takes over its counters.
  void count(const FrameBatch& batch);

 private:
  std::size_t last_ = 0;  // rows of one template mostly come in runs
};

MessageBuffer encode_totals_message(const ChannelTotals& totals, BufferPool* pool = nullptr);

// Writes frame batches into type-1 messages, one batch after another on one thread: its
// planning storage is kept from batch to batch, and its messages come from the pool.
class FramesEncoder {
 public:
  explicit FramesEncoder(std::shared_ptr<BufferPool> pool = nullptr);
  ~FramesEncoder();
  FramesEncoder(const FramesEncoder&) = delete;
  FramesEncoder& operator=(const FramesEncoder&) = delete;

  // Appends the batch as one message, or several when its string table would pass 65,535
  // texts (each continuation carries the same counters). Texts longer than 65,535 bytes are
  // cut at a code-point boundary; a row whose own texts cannot fit one table keeps the
  // fields that fit. Every count agrees with what follows it.
  void encode(const FrameBatch& batch, std::vector<MessageBuffer>& out);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
  std::shared_ptr<BufferPool> pool_;
};

// One batch with an encoder of its own (tests, the inline bus).
std::vector<MessageBuffer> encode_frames_messages(const FrameBatch& batch);

// Limits of the type-1 layout.
inline constexpr std::size_t kMaxTableTexts = wire::kNoText;  // ids below the no-text id
inline constexpr std::size_t kMaxTextBytes = std::numeric_limits<decltype(wire::text_entry::length)::type>::max();
inline constexpr std::size_t kMaxRowFields = std::numeric_limits<decltype(wire::row_fields::field_count)::type>::max();

std::string rx_json(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                    std::span<const std::uint8_t> bytes);
std::string tx_json(std::uint64_t ts, std::span<const std::uint8_t> bytes);

}  // namespace velkor
