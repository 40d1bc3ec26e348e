// The optional open recording file of the shared pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/sync.hpp"

namespace velkor {

// An open file descriptor, closed when replaced or destroyed. Unbuffered on our side: what
// was handed to write() is with the system.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct RecordingFile {
  FileHandle file;
  // The first write failure of this recording ("写入日志文件失败: ..."); later chunks are
  // still written.
  std::optional<std::string> failure;
};

struct RecorderData {
  std::optional<RecordingFile> current;
};

struct Recorder : Guarded<RecorderData> {};

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int err);

// Writes all bytes, retrying short writes and EINTR; the errno of a failure, else 0.
int write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace velkor
