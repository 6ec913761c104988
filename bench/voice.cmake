# SPDX-License-Identifier: GPL-3.0-or-later
# Voice engine: CPU per 20 ms of a full-duplex call for each codec, and real-time measurements
# (mouth-to-ear delay, CPU share of a running call) through the file devices on loopback.
orvale_add_bench(bench_voice SOURCES voice_pipeline_bench.cpp voice_call_bench.cpp
    LIBS orvale_voice)
