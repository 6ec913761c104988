# SPDX-License-Identifier: GPL-3.0-or-later
# Media: packet scrambling through MyEncryption and the recording mix.
orvale_add_bench(bench_media SOURCES media_bench.cpp LIBS orvale_media)
