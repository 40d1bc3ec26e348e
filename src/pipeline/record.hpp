// Recording the raw received stream to a file.
#pragma once

#include <string>

#include "lib/command.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

// Creates (or empties) the file and installs it, replacing an older recording.
Outcome start_record(Pipeline& pipeline, FileHandle file);
// Closes the recording. Fails with the first write failure when the recording lost data.
Outcome stop_record(Pipeline& pipeline);
// Opens `path` for recording: created when absent, emptied when present.
FileHandle open_record_file(const std::string& path, std::string& error);

}  // namespace velkor
