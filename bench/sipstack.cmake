# SPDX-License-Identifier: GPL-3.0-or-later
orvale_add_bench(bench_sipstack SOURCES sipstack_options_bench.cpp LIBS orvale_sipstack)
