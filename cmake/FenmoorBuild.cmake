# Project-wide compiler settings and helpers shared by every room.

set(FENMOOR_SANITIZE "" CACHE STRING
    "Comma-separated sanitizers for the whole build, e.g. address,undefined or thread")

add_compile_options(-Wall -Wextra)

if(FENMOOR_SANITIZE)
    add_compile_options(-fsanitize=${FENMOOR_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${FENMOOR_SANITIZE})
endif()

# fenmoor_add_gtest(<target> [PROPERTIES <name> <value>...])
# Registers every test of a GoogleTest executable with CTest, with the given test properties.
# Suites whose name ends in "Concurrency" also carry the label "tsan", so the ThreadSanitizer
# pass can run just them.
function(fenmoor_add_gtest target)
    cmake_parse_arguments(GTEST "" "" "PROPERTIES" ${ARGN})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
        TEST_FILTER "-*Concurrency.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${GTEST_PROPERTIES})
    gtest_discover_tests(${target}
        TEST_FILTER "*Concurrency.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS tsan ${GTEST_PROPERTIES})
endfunction()

# Fuzz targets: everything is built with coverage instrumentation for libFuzzer; each target
# links the fuzzer's main and runs as a CTest test labelled "fuzz".
set(FENMOOR_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs under CTest")
if(FENMOOR_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# fenmoor_add_fuzzer(<name> SOURCES <files...> LIBRARIES <targets...> CORPUS <seed folder>)
# New inputs go to a folder in the build tree; the seed folder in the sources stays untouched.
function(fenmoor_add_fuzzer name)
    cmake_parse_arguments(FUZZ "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${FUZZ_SOURCES})
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name}
        COMMAND ${name} -max_total_time=${FENMOOR_FUZZ_SECONDS} -print_final_stats=1
                ${work} ${FUZZ_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
