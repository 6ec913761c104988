// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit PCM WAV files: whole-file read, streaming write (header patched on close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvale::voice {

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // mono: stereo input is averaged
};

// Parses a 16-bit PCM WAV image; false when it is not one.
bool ParseWav(const uint8_t* data, size_t length, WavData& out);
bool ReadWavFile(const std::string& path, WavData& out);

// The bytes of a mono 16-bit WAV file holding `samples`.
std::vector<uint8_t> MakeWav(const int16_t* samples, size_t count, int rate);

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (truncates) the file and writes a mono 16-bit header; false when it cannot.
    bool Open(const std::string& path, int rate);
    bool Write(const int16_t* samples, size_t count);
    // Patches the sizes into the header and flushes, the file staying open for more samples;
    // false on any write failure.
    bool Sync();
    // Patches the sizes into the header and closes; false on any write failure.
    bool Close();
    bool open() const { return file_ != nullptr; }
    size_t samplesWritten() const { return samples_; }

private:
    std::FILE* file_ = nullptr;
    size_t samples_ = 0;
    bool failed_ = false;
};

}  // namespace orvale::voice
