// The binary event bus: at most one page channel; JSON fallback events while none is registered.
#pragma once

#include <cstdint>
#include <span>

#include "lib/app.hpp"

namespace velkor {

class BinBus;  // defined here by the capture core

// Sent bytes (BusMessageKind 3, or the "serial:tx" event); ts is now_ms. BinBus is found through app.
void emit_tx(const AppHandle& app, std::span<const std::uint8_t> bytes);

}  // namespace velkor
