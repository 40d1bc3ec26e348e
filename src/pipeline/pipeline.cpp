/*
 * Builds the shared receive pipeline and holds the small operations around it: passing sent bytes
 * to the sink, ending a recording, and the descriptor and write helpers on which recording rests.
 */
#include "pipeline/pipeline.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "busevt/bin_bus.hpp"
#include "lib/clock.hpp"
#include "lib/panic.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

Pipeline::Pipeline(std::shared_ptr<CaptureSink> sink_)
    : store(std::make_shared<CaptureStore>()), recorder(std::make_shared<Recorder>()), sink(std::move(sink_)) {
  VK_ASSERT(sink != nullptr);
}

void report_sent(const Pipeline& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes) {
  if (!app) return;
  pipeline.sink->emit_tx(*app, now_ms(), bytes);
}

void close_recording(Pipeline& pipeline) {
  auto rec = pipeline.recorder->lock();
  if (rec.broken()) return;
  // Destroying the RecordingFile closes its descriptor through FileHandle; with no recording open
  // this does nothing.
  rec->current.reset();
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this test a self-move would close the descriptor and leave the handle empty.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not be in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero return made no progress and sets no errno, so EIO stands in for it; retrying could
    // loop forever.
    if (w == 0) return EIO;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace velkor
