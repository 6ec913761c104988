# SPDX-License-Identifier: GPL-3.0-or-later
# Voice engine: everything a peer can send into a channel (RTP with every payload type, RTCP,
# telephone events) and WAV images.
orvale_add_fuzzer(fuzz_voice_receive SOURCES voice_receive_fuzz.cpp LIBS orvale_voice)
