# SPDX-License-Identifier: GPL-3.0-or-later
# The server list from the request to the last probe's completion, with the tests' loopback HTTP
# server and delayed UDP servers.
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
orvale_add_bench(bench_service SOURCES service_bench.cpp
    LIBS orvale_service PkgConfig::BENCH_HTTPLIB)
target_include_directories(bench_service PRIVATE ${PROJECT_SOURCE_DIR}/tests)
