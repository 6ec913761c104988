# SPDX-License-Identifier: GPL-3.0-or-later
orvale_add_bench(bench_signalling_sdp SOURCES signalling_sdp_bench.cpp LIBS orvale_signalling)
