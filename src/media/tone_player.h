// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in sounds (key tones, chimes, ring, dialling tone) played on the voice engine's playout
// device through one slot: asynchronous, once or looped, a new one ends the previous one.
#pragma once

#include "voice/voice_engine.h"

namespace orvale {

class TonePlayer {
public:
    explicit TonePlayer(voice::VoiceEngine* voice) : voice_(voice) {}

    // Plays built-in sound `id` once; -1 when there is no such sound, else 0.
    int PlayWaveResource(int id);
    // Plays it until stopped; 0 whether or not the sound exists.
    int PlayWaveResourceLooped(int id);
    // Stops whatever built-in sound plays.
    void StopBuiltinSounds();
    bool IsBuiltinPlaying();

    // Key tone of a dial-pad key: "0"-"9" are 200-209, "*" 210, "#" 211; others play nothing.
    // Returns the sound played or -1.
    int PlayKeyTone(char key);

private:
    int Play(int id, bool loop);

    voice::VoiceEngine* voice_;
};

}  // namespace orvale
