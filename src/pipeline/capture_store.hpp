// The shared store of the receive road: span queue, parser engine and ring store, each
// behind its own lock. Where two of them are held at once the ring's lock comes first.
#pragma once

#include <mutex>

#include "lib/sync.hpp"
#include "parser/engine.hpp"
#include "pipeline/span_queue.hpp"
#include "ring/ring_store.hpp"

namespace velkor {

struct CaptureStore {
  // Keeps the store, parse, span and record steps of one chunk together, so chunks of two
  // sources are parsed in the order they were stored (a frame's seq then points at its own
  // bytes). Taken before any of the three locks below; hex_clear takes it too. Never held
  // while anything is sent to a page.
  std::mutex order;

  Guarded<SpanQueue> spans;
  Guarded<ParserEngine> parser;
  Guarded<RingStore> ring;

  CaptureStore() = default;
  // Tests use a smaller ring to keep wrap-around cases cheap.
  explicit CaptureStore(std::size_t ring_capacity, std::size_t span_limit = SpanQueue::kLimit)
      : spans(span_limit), ring(ring_capacity) {}
};

}  // namespace velkor
