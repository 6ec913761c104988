# SPDX-License-Identifier: GPL-3.0-or-later
# The data stores on keyed and on plain files.
orvale_add_bench(bench_data SOURCES data_store_bench.cpp LIBS orvale_data)
