// The demo source: synthetic traffic, one chunk every 100 ms, fed through ingest like a link.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/app.hpp"
#include "pipeline/serial_manager.hpp"

namespace velkor {

// An 0xAA 0xFF frame: id, length, payload, then the two check bytes of the "sumadd" check
// (running sum A, then the sum of the running sums B, over everything before them).
std::vector<std::uint8_t> encode_demo_frame(std::uint8_t id, std::span<const std::uint8_t> payload);

// The whole chunk of tick c.
std::vector<std::uint8_t> demo_chunk(std::uint64_t c);

// Starts the generator on its own thread, owned by `state`; false when one runs already.
bool demo_start(const AppHandle& app, SerialManager& state);
// Ends the generator and waits for it; its last tick has been ingested when this returns.
void demo_stop(SerialManager& state);
bool demo_running(const SerialManager& state);

}  // namespace velkor
