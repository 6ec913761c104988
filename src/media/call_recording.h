// SPDX-License-Identifier: GPL-3.0-or-later
// Call recording: file naming, the two raw recordings made during the call ("_in" microphone,
// "_out" the channel's playout, 16-bit PCM at 16 kHz), and the mix into one WAV file after it.
#pragma once

#include <ctime>
#include <string>

#include "voice/voice_engine.h"

namespace orvale {

// "number_time.wav" for nameMode 1, "time_number.wav" otherwise; time is the local time of
// `created` as "%Y%m%d%H%M%S". An empty number becomes "unknown"; path separators and control
// characters in it become "_" so the name never leaves the folder.
std::string RecordingFileName(std::time_t created, const std::string& number, int nameMode);

// The folder and the file name joined with the path separator.
std::string RecordingBasePath(const std::string& folder, const std::string& name);

// The folder joined with `name`, made distinct from every recording already in the folder: the
// path is claimed by creating the (empty) WAV file at once, and a name in use gets "-2", "-3", ...
// before ".wav" (a call recorded twice in one second, two calls with one number). When the folder
// cannot be written the plain path is returned.
std::string ClaimRecordingPath(const std::string& folder, const std::string& name);

// Mixes basePath+"_in" and basePath+"_out" into basePath as a 16 kHz mono 16-bit WAV: 160 samples
// at a time, added with saturation, while both parts still give a whole frame (the shorter part
// decides; a partial last frame is dropped). Logs "ConvertPCMToWAV failed to create player
// object" when a part cannot be opened and "ConvertPCMToWAV failed to create recorder object"
// when the output cannot. False on failure. The parts are left in place.
bool ConvertPCMToWAV(const std::string& basePath);

// ConvertPCMToWAV, then deletes both parts (and the claimed WAV file when it stayed empty).
void MixRecording(const std::string& basePath);

// MixRecording on a thread of its own, with its own copy of the path.
void MixRecordingAsync(std::string basePath);

// Waits until every mix started by MixRecordingAsync has finished; false after `timeoutMs`.
bool WaitForRecordingMixes(int timeoutMs);

// The recording state of one call.
class CallRecording {
public:
    // Does nothing and returns 0 when there is no channel (-1) or the call already records.
    // Otherwise names the file, logs "Start recording: %s" and records the microphone into
    // basePath+"_in" and the channel's playout into basePath+"_out"; returns 0.
    int Start(voice::VoiceEngine* voice, int channel, const std::string& folder,
              const std::string& number, std::time_t created, int nameMode);
    // Not recording: -1. Otherwise stops both recordings and starts the mix; returns -1 as well
    // (callers treat the result as "no longer recording").
    int Stop(voice::VoiceEngine* voice, int channel);
    bool IsRecording() const { return recording_; }
    const std::string& basePath() const { return basePath_; }

private:
    bool recording_ = false;
    std::string basePath_;
};

}  // namespace orvale
