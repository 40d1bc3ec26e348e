// The one receive pipeline shared by every source: the capture store, the recorder and the
// sink that publishes to the pages. Start-up builds one and hands it to serial, net and the demo.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lib/app.hpp"

namespace velkor {

struct CaptureStore;  // pipeline/capture_store.hpp: spans, parser, ring, each behind its own lock
struct Recorder;      // pipeline/recorder.hpp: the optional open recording file
class CaptureSink;    // busevt/bin_bus.hpp: the bus, or a test's recorder

struct Pipeline {
  // Panics without a sink: received bytes must go somewhere.
  explicit Pipeline(std::shared_ptr<CaptureSink> sink);
  std::shared_ptr<CaptureStore> store;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<CaptureSink> sink;
};

// Reports bytes a link has sent (channel message kind 3, or "serial:tx"), stamped now_ms. Sent
// bytes never enter the store. Does nothing without an app.
void report_sent(const Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes);

// Ends the recording, if one is open (closing any link does this).
void close_recording(Pipeline& pipeline);

}  // namespace velkor
