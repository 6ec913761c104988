// SPDX-License-Identifier: GPL-3.0-or-later
// User WAV files through the voice engine's wave-file slot.
#include "media/wav_player.h"

#include "media/sound_slots.h"
#include "voice/wav_file.h"

namespace orvale {

bool CWaveAudio::Open(const std::string& path)
{
    // Closing first stops the previous file's playback and drops its samples, so a failed open
    // leaves the object closed.
    Close();
    voice::WavData wav;
    open_ = voice::ReadWavFile(path, wav) && To16k(wav, pcm_);
    return open_;
}

bool CWaveAudio::Play()
{
    if (!open_ || voice_ == nullptr) {
        return false;
    }
    return voice_->PlayLocalSound(kWaveFileSlot, pcm_.data(), pcm_.size(), false) == 0;
}

void CWaveAudio::Stop()
{
    if (open_ && voice_ != nullptr) {
        voice_->StopLocalSound(kWaveFileSlot);
    }
}

void CWaveAudio::Close()
{
    // Stop runs while open_ is still true; once closed, a second Close, such as the destructor's
    // after reset, does nothing to the engine.
    Stop();
    pcm_.clear();
    open_ = false;
}

void WavPlayer::PlayWaveFile(const std::string& path)
{
    StopWaveFile();
    audio_ = std::make_unique<CWaveAudio>(voice_);
    if (audio_->Open(path)) {
        audio_->Play();
    }
    playing_ = true;
}

void WavPlayer::StopWaveFile()
{
    // With no file playing this returns before touching the built-in slot; StopAllSounds stops
    // that slot itself.
    if (!playing_) {
        return;
    }
    if (audio_) {
        audio_->Stop();
        audio_->Close();
        audio_.reset();
    }
    playing_ = false;
    if (voice_ != nullptr) {
        voice_->StopLocalSound(kBuiltinSoundSlot);
    }
}

void WavPlayer::StopAllSounds()
{
    if (playing_) {
        StopWaveFile();
    }
    if (voice_ != nullptr) {
        // Stops the built-in slot even when StopWaveFile already did, so it is stopped in both
        // branches.
        voice_->StopLocalSound(kBuiltinSoundSlot);
    }
}

}  // namespace orvale
