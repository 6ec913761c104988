# SPDX-License-Identifier: GPL-3.0-or-later
orvale_add_fuzzer(fuzz_service_answers SOURCES service_answers_fuzz.cpp LIBS orvale_service)
