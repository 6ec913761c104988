# SPDX-License-Identifier: GPL-3.0-or-later
pkg_check_modules(FUZZ_SDP_OSIP REQUIRED IMPORTED_TARGET libosip2)
orvale_add_fuzzer(fuzz_sdp SOURCES signalling_sdp_fuzz.cpp LIBS orvale_signalling PkgConfig::FUZZ_SDP_OSIP)
orvale_add_fuzzer(fuzz_bodies SOURCES signalling_bodies_fuzz.cpp LIBS orvale_signalling)
orvale_add_fuzzer(fuzz_signalling_dispatch SOURCES signalling_dispatch_fuzz.cpp
    LIBS orvale_signalling)
