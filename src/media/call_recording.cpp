// SPDX-License-Identifier: GPL-3.0-or-later
// Call recording: names, the raw recordings, and the mixing thread.
#include "media/call_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "voice/wav_file.h"

namespace orvale {
namespace {

// One mix frame is 160 samples, which is 10 ms at 16 kHz; ReadFrame's byte buffer and the mix loop
// are both sized by it.
constexpr size_t kMixFrame = 160;
constexpr int kRecordingRate = 16000;

// Counts the mixes still running on detached threads; the condition variable lets
// WaitForRecordingMixes block until the count reaches zero.
struct MixTracker {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};

// A function-local static is built on first use, so MixRecordingAsync, its threads and
// WaitForRecordingMixes all share this one tracker.
MixTracker& Tracker()
{
    static MixTracker tracker;
    return tracker;
}

// Reads up to one frame of little-endian 16-bit samples; returns the samples read.
size_t ReadFrame(std::FILE* file, int16_t* frame)
{
    uint8_t bytes[kMixFrame * 2];
    // With an element size of 2, fread counts only whole samples; a trailing odd byte is not
    // counted.
    const size_t got = std::fread(bytes, 2, kMixFrame, file);
    for (size_t i = 0; i < got; ++i) {
        // The sample is assembled from little-endian bytes whatever the host order: bytes 0x34,
        // 0x12 give 0x1234.
        frame[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return got;
}

}  // namespace

std::string RecordingFileName(std::time_t created, const std::string& number, int nameMode)
{
    std::tm local{};
    localtime_r(&created, &local);
    char time[32];
    std::strftime(time, sizeof(time), "%Y%m%d%H%M%S", &local);
    std::string safe = number.empty() ? std::string("unknown") : number;
    for (char& c : safe) {
        // The unsigned cast keeps bytes of 0x80 and above (for example UTF-8) and replaces only
        // 0x00 to 0x1F, '/' and '\\'.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return nameMode == 1 ? safe + "_" + time + ".wav" : std::string(time) + "_" + safe + ".wav";
}

std::string RecordingBasePath(const std::string& folder, const std::string& name)
{
    // This avoids a doubled slash; an empty folder yields "/" plus the name.
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

std::string ClaimRecordingPath(const std::string& folder, const std::string& name)
{
    constexpr std::string_view kSuffix = ".wav";
    // The name must be strictly longer than ".wav" to be split, so a name that is exactly ".wav"
    // keeps no stem and gets "-2" appended after it.
    const bool wav = name.size() > kSuffix.size() && name.ends_with(kSuffix);
    const std::string stem = wav ? name.substr(0, name.size() - kSuffix.size()) : name;
    // Tries at most 999 names: the name itself, then "a-2.wav", "a-3.wav" and so on for a name
    // "a.wav".
    for (int n = 1; n < 1000; ++n) {
        const std::string candidate = RecordingBasePath(
            folder, n == 1 ? name : stem + "-" + std::to_string(n) + (wav ? std::string(kSuffix) : ""));
        // O_EXCL makes the existence test and the creation one step, so two callers can never
        // claim the same name; the file stays empty until the mix writes it.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Any error other than the name being taken (such as a missing folder or no permission)
        // ends the search early.
        if (errno != EEXIST) {
            break;
        }
    }
    // Reached when the folder cannot be written and also when all 999 names are taken.
    return RecordingBasePath(folder, name);
}

bool ConvertPCMToWAV(const std::string& basePath)
{
    std::FILE* in = std::fopen((basePath + "_in").c_str(), "rb");
    std::FILE* out = std::fopen((basePath + "_out").c_str(), "rb");
    if (in == nullptr || out == nullptr) {
        LogError("ConvertPCMToWAV failed to create player object");
        if (in != nullptr) {
            std::fclose(in);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        return false;
    }
    voice::WavWriter writer;
    if (!writer.Open(basePath, kRecordingRate)) {
        LogError("ConvertPCMToWAV failed to create recorder object");
        std::fclose(in);
        std::fclose(out);
        return false;
    }
    int16_t near[kMixFrame];
    int16_t far[kMixFrame];
    bool ok = true;
    // The && short-circuits: when "_in" runs short, "_out" is not read for that frame, and the
    // loop ends at the first part lacking a whole frame.
    while (ReadFrame(in, near) == kMixFrame && ReadFrame(out, far) == kMixFrame) {
        int16_t mixed[kMixFrame];
        for (size_t i = 0; i < kMixFrame; ++i) {
            // The sum is computed in int, so it cannot overflow before clamping: 30000 + 10000 =
            // 40000 becomes 32767.
            mixed[i] = static_cast<int16_t>(std::clamp(near[i] + far[i], -32768, 32767));
        }
        // A failed write is remembered, but the remaining frames are still written.
        ok = writer.Write(mixed, kMixFrame) && ok;
    }
    std::fclose(in);
    std::fclose(out);
    // Close is always called, and its result also counts towards success.
    return writer.Close() && ok;
}

void MixRecording(const std::string& basePath)
{
    if (basePath.empty()) {
        return;
    }
    if (!ConvertPCMToWAV(basePath)) {
        struct stat st {};
        // Only an empty regular file is removed, which is the placeholder from ClaimRecordingPath;
        // a WAV that got any bytes is kept.
        if (::stat(basePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            std::remove(basePath.c_str());
        }
    }
    // Both parts are deleted whether or not the mix succeeded.
    std::remove((basePath + "_in").c_str());
    std::remove((basePath + "_out").c_str());
}

void MixRecordingAsync(std::string basePath)
{
    MixTracker& tracker = Tracker();
    {
        std::lock_guard lock(tracker.mutex);
        // The count is raised before the thread exists, so a wait started right after this call
        // already includes this mix.
        ++tracker.running;
    }
    // The path is moved into the detached thread, which owns it; only the tracker's count keeps
    // track of the thread.
    std::thread([path = std::move(basePath)] {
        MixRecording(path);
        MixTracker& done = Tracker();
        std::lock_guard lock(done.mutex);
        --done.running;
        done.done.notify_all();
    }).detach();
}

bool WaitForRecordingMixes(int timeoutMs)
{
    MixTracker& tracker = Tracker();
    std::unique_lock lock(tracker.mutex);
    // The predicate is tested before waiting, so this returns true at once when no mix runs; a
    // timeout of 0 only tests it.
    return tracker.done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&tracker] { return tracker.running == 0; });
}

int CallRecording::Start(voice::VoiceEngine* voice, int channel, const std::string& folder,
                         const std::string& number, std::time_t created, int nameMode)
{
    if (channel < 0 || recording_ || voice == nullptr) {
        return 0;
    }
    // The claimed path is the final WAV, and both raw parts are named from it, so Stop needs only
    // basePath_ to find them again.
    basePath_ = ClaimRecordingPath(folder, RecordingFileName(created, number, nameMode));
    LogMessage("Start recording: %s", basePath_.c_str());
    // Failures of the raw recordings are not reported; the mix then finds no parts.
    voice->StartRecordingMicrophone((basePath_ + "_in").c_str(), -1);
    voice->StartRecordingPlayout(channel, (basePath_ + "_out").c_str(), -1);
    recording_ = true;
    return 0;
}

int CallRecording::Stop(voice::VoiceEngine* voice, int channel)
{
    if (!recording_) {
        return -1;
    }
    // Cleared before anything else, so a second Stop returns -1 without starting a second mix.
    recording_ = false;
    if (voice != nullptr) {
        voice->StopRecordingMicrophone();
        voice->StopRecordingPlayout(channel);
    }
    // The path is passed by value, so basePath_ may be replaced by the next Start while the mix
    // runs.
    MixRecordingAsync(basePath_);
    return -1;
}

}  // namespace orvale
