/*
 * Opens the recorder and reports the outcome both to the log and to the page; a later stop reaches
 * the page through the callback given at opening.
 */
#include "backend/recording_setup.hpp"

#include <utility>

#include "backend/payloads.hpp"
#include "depthdeck/log.hpp"

namespace depthdeck {

std::shared_ptr<Recorder> start_recording(std::shared_ptr<AppHandle> app, const std::string& path) {
    // Captures the shared pointer by value, so a stop reported after this function has returned
    // still finds the handle alive.
    OpenedRecorder opened = open_recorder(path, [app](const std::string& reason) {
        (void)app->emit("recording-status",
                        to_json(RecordingStatusPayload{false, "Recording stopped: " + reason}));
    });
    if (!opened.recorder) {
        const std::string notice = "Not recording: " + opened.error;
        logging::target(logging::kRecording)->warn("{}", notice);
        (void)app->emit("recording-status", to_json(RecordingStatusPayload{false, notice}));
        return nullptr;
    }
    if (opened.path == path) {
        logging::target(logging::kRecording)->info("Recording every session to {}", path);
    } else {
        logging::target(logging::kRecording)
            ->info("Recording every session to {} ({} exists and is kept)", opened.path, path);
    }
    (void)app->emit("recording-status", to_json(RecordingStatusPayload{true, std::nullopt}));
    // Returning a member of a local does not move it implicitly, hence the explicit move.
    return std::move(opened.recorder);
}

}  // namespace depthdeck
