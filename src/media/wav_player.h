// SPDX-License-Identifier: GPL-3.0-or-later
// WavPlayer: plays one user WAV file at a time (the ring-tone preview) on the voice engine's
// playout device. CWaveAudio is the player of one opened file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "voice/voice_engine.h"

namespace orvale {

class CWaveAudio {
public:
    explicit CWaveAudio(voice::VoiceEngine* voice) : voice_(voice) {}
    ~CWaveAudio() { Close(); }
    CWaveAudio(const CWaveAudio&) = delete;
    CWaveAudio& operator=(const CWaveAudio&) = delete;

    // Opens a 16-bit PCM WAV file; false (and closed) when it is missing or unplayable.
    bool Open(const std::string& path);
    // Plays the opened file once from its start, asynchronously.
    bool Play();
    void Stop();
    void Close();
    bool isOpen() const { return open_; }

private:
    voice::VoiceEngine* voice_;
    std::vector<int16_t> pcm_;
    bool open_ = false;
};

class WavPlayer {
public:
    explicit WavPlayer(voice::VoiceEngine* voice) : voice_(voice) {}

    // Stops what plays (see StopWaveFile), then opens `path` and plays it once. The playing flag
    // is set even when the file cannot be played, until the next stop.
    void PlayWaveFile(const std::string& path);
    // When a file plays: stops and closes it, clears the flag and stops any built-in sound.
    void StopWaveFile();
    bool IsWavePlaying() const { return playing_; }
    // StopWaveFile when a file plays, then stops any built-in sound.
    void StopAllSounds();

private:
    voice::VoiceEngine* voice_;
    std::unique_ptr<CWaveAudio> audio_;
    bool playing_ = false;
};

}  // namespace orvale
