// Starting the recorder of "--record" and telling the page about it with "recording-status"
// events: recording at start, or why not; later, once, why the recording stopped.
// Thread-safety: call from one thread at start-up; the events may come from any thread.
#pragma once

#include <memory>
#include <string>

#include "backend/app_handle.hpp"
#include "depthdeck/recording_writer.hpp"

namespace depthdeck {

// The recorder writing to `path` (or beside it when a file is there, see open_record_file), or
// null (after one WARN line and the page's notice) when the file cannot be created: the viewer
// then runs without recording.
std::shared_ptr<Recorder> start_recording(std::shared_ptr<AppHandle> app, const std::string& path);

}  // namespace depthdeck
