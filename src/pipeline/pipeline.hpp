// The one receive pipeline shared by every source: the capture store and the recorder.
#pragma once

#include <memory>

namespace velkor {

struct CaptureStore;  // pipeline/capture_store.hpp: spans, parser, ring, each behind its own lock
struct Recorder;      // pipeline/recorder.hpp: the optional open recording file
struct IngestStage;   // pipeline/ingest.cpp: the worker that ingests handed-over chunks

struct Pipeline {
  Pipeline();
  std::shared_ptr<CaptureStore> store;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<IngestStage> stage;  // null: chunks are ingested on the source's thread
};

// Ends the recording, if one is open (closing any link does this).
void close_recording(Pipeline& pipeline);

}  // namespace velkor
