// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in sounds through the voice engine's built-in sound slot.
#include "media/tone_player.h"

#include <vector>

#include "media/sound_slots.h"
#include "media/sounds/builtin_sounds.h"
#include "voice/resampler.h"
#include "voice/wav_file.h"

namespace orvale {

bool To16k(const voice::WavData& wav, std::vector<int16_t>& pcm)
{
    // Starts from an empty output, so a reused vector holds only the new samples; this step always
    // succeeds, so a decoding failure comes from parsing alone.
    pcm.clear();
    voice::Resampler resampler;
    resampler.Process(wav.samples.data(), wav.samples.size(), wav.rate, 16000, pcm);
    return true;
}

bool DecodeWavTo16k(const uint8_t* data, size_t length, std::vector<int16_t>& pcm)
{
    voice::WavData wav;
    // Short-circuits: an image that ParseWav rejects is never resampled.
    return voice::ParseWav(data, length, wav) && To16k(wav, pcm);
}

int TonePlayer::Play(int id, bool loop)
{
    const sounds::BuiltinSound* sound = sounds::FindBuiltinSound(id);
    std::vector<int16_t> pcm;
    // Every failure (unknown id, no engine, undecodable image) returns -1 before the slot is
    // touched, so a failed call leaves the current built-in sound playing.
    if (sound == nullptr || voice_ == nullptr || !DecodeWavTo16k(sound->wav, sound->size, pcm)) {
        return -1;
    }
    return voice_->PlayLocalSound(kBuiltinSoundSlot, pcm.data(), pcm.size(), loop);
}

int TonePlayer::PlayWaveResource(int id)
{
    return Play(id, false) == 0 ? 0 : -1;
}

int TonePlayer::PlayWaveResourceLooped(int id)
{
    Play(id, true);
    return 0;
}

void TonePlayer::StopBuiltinSounds()
{
    if (voice_ != nullptr) {
        voice_->StopLocalSound(kBuiltinSoundSlot);
    }
}

bool TonePlayer::IsBuiltinPlaying()
{
    return voice_ != nullptr && voice_->IsLocalSoundPlaying(kBuiltinSoundSlot);
}

int TonePlayer::PlayKeyTone(char key)
{
    int id = -1;
    // Digits map by offset: '7' gives 200 + 7 = 207.
    if (key >= '0' && key <= '9') {
        id = 200 + (key - '0');
    } else if (key == '*') {
        id = 210;
    } else if (key == '#') {
        id = 211;
    }
    // The id comes back only when playback started, so '#' yields 211, while any other key or a
    // failed play yields -1.
    if (id < 0 || PlayWaveResource(id) != 0) {
        return -1;
    }
    return id;
}

}  // namespace orvale
