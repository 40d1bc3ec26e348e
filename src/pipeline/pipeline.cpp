#include "pipeline/pipeline.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "pipeline/capture_store.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

Pipeline::Pipeline() : store(std::make_shared<CaptureStore>()), recorder(std::make_shared<Recorder>()) {}

void close_recording(Pipeline& pipeline) {
  auto rec = pipeline.recorder->lock();
  if (rec.broken()) return;
  rec->current.reset();
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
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
    if (w == 0) return EIO;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace velkor
