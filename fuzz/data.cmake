# SPDX-License-Identifier: GPL-3.0-or-later
orvale_add_fuzzer(fuzz_data_keyed_file SOURCES data_keyed_file_fuzz.cpp LIBS orvale_data)
