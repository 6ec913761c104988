// SPDX-License-Identifier: GPL-3.0-or-later
// Raw PCM recording (16-bit mono, no header) with an optional size limit; safe to start and
// stop from the control thread while the audio thread writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace orvale::voice {

class PcmFileRecorder {
public:
    ~PcmFileRecorder() { Stop(); }

    // False when the file cannot be created or a recording is already running.
    bool Start(const std::string& path, long maxBytes)
    {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr) {
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        written_ = 0;
        maxBytes_ = maxBytes;
        return file_ != nullptr;
    }
    void Stop()
    {
        std::lock_guard lock(mutex_);
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    bool active()
    {
        std::lock_guard lock(mutex_);
        return file_ != nullptr;
    }
    void Write(const int16_t* pcm, size_t samples)
    {
        std::lock_guard lock(mutex_);
        if (file_ == nullptr) {
            return;
        }
        if (maxBytes_ >= 0 && written_ + static_cast<long>(samples * 2) > maxBytes_) {
            return;
        }
        // Little-endian on disk, which is the host order on every supported machine.
        written_ += static_cast<long>(std::fwrite(pcm, 2, samples, file_) * 2);
    }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    long written_ = 0;
    long maxBytes_ = -1;
};

}  // namespace orvale::voice
