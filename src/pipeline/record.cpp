/*
 * Opens a recording file and swaps it in or out of the recorder under the recorder's lock;
 * ownership of the descriptor moves with the FileHandle.
 */
#include "pipeline/record.hpp"

#include <cerrno>
#include <fcntl.h>

#include "pipeline/recorder.hpp"

namespace velkor {

FileHandle open_record_file(const std::string& path, std::string& error) {
  FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) error = "创建日志文件失败: " + os_error_text(errno);
  return fd;
}

Outcome start_record(Pipeline& pipeline, FileHandle file) {
  auto rec = pipeline.recorder->lock();
  if (rec.broken()) return Outcome::failure(kStateLockBroken);  // the new file closes here
  // emplace destroys an older RecordingFile, which closes its descriptor, and the new one starts
  // with no failure noted.
  rec->current.emplace(RecordingFile{std::move(file), std::nullopt});
  return Outcome::success();
}

Outcome stop_record(Pipeline& pipeline) {
  auto rec = pipeline.recorder->lock();
  if (rec.broken()) return Outcome::failure(kStateLockBroken);
  std::optional<std::string> failure;
  // Taken out before the reset below, which destroys the text along with the file.
  if (rec->current) failure = std::move(rec->current->failure);
  rec->current.reset();
  if (failure) return Outcome::failure(*failure);
  return Outcome::success();
}

}  // namespace velkor
