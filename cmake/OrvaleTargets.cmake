# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers that give every target of the project the same warnings, sanitizers and test wiring.

set(ORVALE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(ORVALE_WERROR)
    list(APPEND ORVALE_WARNINGS -Werror)
endif()

set(ORVALE_SANITIZER_FLAGS "")
if(ORVALE_SANITIZE)
    set(ORVALE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
elseif(ORVALE_TSAN)
    set(ORVALE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(ORVALE_SANITIZER_FLAGS)
    add_compile_options(${ORVALE_SANITIZER_FLAGS})
    add_link_options(${ORVALE_SANITIZER_FLAGS})
endif()

# orvale_target_defaults(<target>): our warnings (as errors) for code we write.
function(orvale_target_defaults target)
    target_compile_options(${target} PRIVATE ${ORVALE_WARNINGS})
endfunction()

# orvale_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Defines the static library orvale_<name> with src/ as its public include root, so that users
# write #include "common/log.h".
function(orvale_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(orvale_${name} STATIC ${ARG_SOURCES})
    target_include_directories(orvale_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvale_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    orvale_target_defaults(orvale_${name})
endfunction()

# orvale_add_test(<name> SOURCES ... LIBS ... LABELS unit|net|interop|gui [TIMEOUT s])
# One GoogleTest executable; every TEST in it becomes a CTest test carrying the labels.
function(orvale_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
        Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    # Tests find fixtures and built programs through these two paths.
    target_compile_definitions(${name} PRIVATE ORVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ORVALE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    orvale_target_defaults(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# orvale_add_subdirectories(<dir> <names...>): add each sub-folder that has a CMakeLists.txt.
function(orvale_add_subdirectories)
    foreach(sub IN LISTS ARGN)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
            add_subdirectory(${sub})
        endif()
    endforeach()
endfunction()
