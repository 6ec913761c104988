// SPDX-License-Identifier: GPL-3.0-or-later
// RIFF/WAVE reading and writing for 16-bit linear PCM, little-endian on disk.
#include "voice/wav_file.h"

#include <cstring>

namespace orvale::voice {
namespace {

// Header bytes written before the samples: 12 for the RIFF/WAVE preamble, 24 for a 16-byte fmt
// chunk with its 8-byte head, and 8 for the data chunk head.
constexpr size_t kHeaderSize = 44;

// Assembles the value least significant byte first; the top byte is widened to uint32_t before the
// 24-bit shift, so a byte of 0x80 or more does not shift into the sign bit of an int.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void MakeHeader(uint8_t* h, uint32_t dataBytes, int rate)
{
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes, so it is the 36 header bytes that
    // follow plus the samples; with 1000 data bytes this is 1036.
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);  // linear PCM
    PutLe16(h + 22, 1);  // mono
    PutLe32(h + 24, static_cast<uint32_t>(rate));
    // Byte rate and block align for mono 16-bit samples: at 8000 Hz this gives 16000 bytes/s and 2
    // bytes per frame.
    PutLe32(h + 28, static_cast<uint32_t>(rate) * 2);
    PutLe16(h + 32, 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}

}  // namespace

// Walks the chunks after the 12-byte preamble. A fmt chunk must come before the data chunk,
// because a data chunk seen while haveFormat is false is skipped. The first data chunk ends the
// parse.
bool ParseWav(const uint8_t* data, size_t length, WavData& out)
{
    if (length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    size_t offset = 12;
    while (offset + 8 <= length) {
        const uint8_t* chunk = data + offset;
        const size_t size = Le32(chunk + 4);
        const size_t body = offset + 8;
        // A chunk whose declared size runs past the end of the image is cut to the bytes actually
        // present.
        const size_t available = length - body < size ? length - body : size;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            if (Le16(chunk + 8) != 1 || Le16(chunk + 22) != 16) {
                return false;  // only 16-bit linear PCM
            }
            out.channels = Le16(chunk + 10);
            out.rate = static_cast<int>(Le32(chunk + 12));
            haveFormat = out.channels >= 1 && out.rate > 0;
        } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
            // Frames are counted from whole frames only; with 2 channels, 10 available bytes give
            // 2 frames and the last 2 bytes are dropped.
            const size_t frames = available / (2u * static_cast<size_t>(out.channels));
            out.samples.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                int sum = 0;
                for (int c = 0; c < out.channels; ++c) {
                    sum += static_cast<int16_t>(Le16(data + body + 2 * (i * out.channels + c)));
                }
                // Channels are averaged with integer division, which truncates toward zero: a
                // stereo pair of 3 and -4 sums to -1 and gives 0.
                out.samples[i] = static_cast<int16_t>(sum / out.channels);
            }
            return true;
        }
        // Chunks are padded to an even length, so a chunk of size 3 is followed by the next chunk
        // 4 bytes after its body starts.
        offset = body + size + (size & 1);
    }
    // Reached when the image has no data chunk after a usable fmt chunk.
    return false;
}

bool ReadWavFile(const std::string& path, WavData& out)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    // Reads the whole file in 64 KiB blocks; a read error ends the loop the same way end of file
    // does, and what was read is still parsed.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return ParseWav(bytes.data(), bytes.size(), out);
}

std::vector<uint8_t> MakeWav(const int16_t* samples, size_t count, int rate)
{
    // Samples are stored in two's-complement form, and the cast to uint16_t keeps their bits.
    std::vector<uint8_t> bytes(kHeaderSize + 2 * count);
    MakeHeader(bytes.data(), static_cast<uint32_t>(2 * count), rate);
    for (size_t i = 0; i < count; ++i) {
        PutLe16(bytes.data() + kHeaderSize + 2 * i, static_cast<uint16_t>(samples[i]));
    }
    return bytes;
}

bool WavWriter::Open(const std::string& path, int rate)
{
    // Finishes any file still open, patching its header, before a new one replaces it.
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    uint8_t header[kHeaderSize];
    MakeHeader(header, 0, rate);
    samples_ = 0;
    // The header starts with zero sizes; Sync and Close later patch in the sizes from samples_.
    failed_ = std::fwrite(header, 1, kHeaderSize, file_) != kHeaderSize;
    return !failed_;
}

bool WavWriter::Write(const int16_t* samples, size_t count)
{
    if (file_ == nullptr) {
        return false;
    }
    // Samples are converted to little-endian through a fixed 960-byte stack buffer, 480 at a time.
    uint8_t buffer[2 * 480];
    while (count > 0) {
        const size_t chunk = count < 480 ? count : 480;
        for (size_t i = 0; i < chunk; ++i) {
            PutLe16(buffer + 2 * i, static_cast<uint16_t>(samples[i]));
        }
        if (std::fwrite(buffer, 2, chunk, file_) != chunk) {
            failed_ = true;
            return false;
        }
        // samples_ counts only blocks that were written in full, so the sizes patched in later
        // never include a failed block.
        samples_ += chunk;
        samples += chunk;
        count -= chunk;
    }
    return true;
}

bool WavWriter::Sync()
{
    if (file_ == nullptr) {
        // After Close this reports the outcome of the closed file.
        return !failed_;
    }
    uint8_t sizes[4];
    // The RIFF size sits at byte 4 and the data size at byte 40; both are rewritten in place.
    PutLe32(sizes, static_cast<uint32_t>(36 + 2 * samples_));
    if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(sizes, 1, 4, file_) != 4) {
        failed_ = true;
    }
    PutLe32(sizes, static_cast<uint32_t>(2 * samples_));
    if (std::fseek(file_, 40, SEEK_SET) != 0 || std::fwrite(sizes, 1, 4, file_) != 4) {
        failed_ = true;
    }
    // Later samples follow the ones written so far.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0) {
        failed_ = true;
    }
    return !failed_;
}

bool WavWriter::Close()
{
    if (file_ == nullptr) {
        return !failed_;
    }
    // The result is not read here, because Sync records any failure in failed_, which Close
    // returns.
    Sync();
    if (std::fclose(file_) != 0) {
        failed_ = true;
    }
    file_ = nullptr;
    return !failed_;
}

}  // namespace orvale::voice
