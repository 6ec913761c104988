# SPDX-License-Identifier: GPL-3.0-or-later
orvale_add_fuzzer(fuzz_sipstack_receive SOURCES sipstack_receive_fuzz.cpp LIBS orvale_sipstack)
