# Project-wide compiler settings and helpers shared by every room.

set(FENMOOR_SANITIZE "" CACHE STRING
    "Comma-separated sanitizers for the whole build, e.g. address,undefined or thread")

add_compile_options(-Wall -Wextra)

if(FENMOOR_SANITIZE)
    add_compile_options(-fsanitize=${FENMOOR_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${FENMOOR_SANITIZE})
endif()

# Tests that start or end programs by name (the launcher ends every security service program of
# the user by its name) run each in a PID namespace of its own where the machine allows one:
# there a test sees and ends only the processes it started itself, so such tests run side by
# side, and beside any other run of the same user. The namespace also ends whatever the test
# left running. Where no namespace can be made, they run one at a time behind a lock instead.
# Sets FENMOOR_PID_NAMESPACE_COMMAND to the command that runs a program in a namespace of its
# own, or to nothing, and says why.
function(fenmoor_find_pid_namespace_command)
    set(FENMOOR_PID_NAMESPACE_COMMAND "" PARENT_SCOPE)
    find_program(FENMOOR_UNSHARE unshare)
    if(NOT FENMOOR_UNSHARE)
        set(reason "the program unshare was not found")
    else()
        # A user without the right to make one may still make it in a user namespace of its
        # own, as the same user.
        set(namespace --pid --fork --kill-child --mount-proc)
        foreach(command IN ITEMS "${FENMOOR_UNSHARE};${namespace}"
                                 "${FENMOOR_UNSHARE};--map-current-user;${namespace}")
            execute_process(COMMAND ${command} true
                RESULT_VARIABLE result ERROR_VARIABLE reason OUTPUT_QUIET)
            if(result EQUAL 0)
                set(FENMOOR_PID_NAMESPACE_COMMAND ${command} PARENT_SCOPE)
                return()
            endif()
        endforeach()
        string(STRIP "${reason}" reason)
        if(NOT reason)
            set(reason "${FENMOOR_UNSHARE} failed (${result})")
        endif()
    endif()
    message(WARNING "Tests that start or end programs by name run one at a time, not each in "
                    "a PID namespace of its own: ${reason}")
endfunction()
if(FENMOOR_BUILD_TESTS)
    fenmoor_find_pid_namespace_command()
endif()

# fenmoor_add_gtest(<target> [PID_NAMESPACE <lock>] [PROPERTIES <name> <value>...])
# Registers every test of a GoogleTest executable with CTest, with the given test properties.
# Suites whose name ends in "Concurrency" also carry the label "tsan", so the ThreadSanitizer
# pass can run just them. PID_NAMESPACE: each test runs in a PID namespace of its own (see
# above); where none can be made, the tests of every program given the same <lock> run one at a
# time.
function(fenmoor_add_gtest target)
    cmake_parse_arguments(GTEST "" "PID_NAMESPACE" "PROPERTIES" ${ARGN})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    set(properties ${GTEST_PROPERTIES})
    if(GTEST_PID_NAMESPACE AND FENMOOR_PID_NAMESPACE_COMMAND)
        # The test discovery runs the program through this command too: it is the one way to
        # put a command before each test of the program.
        set_target_properties(${target} PROPERTIES
            CROSSCOMPILING_EMULATOR "${FENMOOR_PID_NAMESPACE_COMMAND}")
    elseif(GTEST_PID_NAMESPACE)
        list(APPEND properties RESOURCE_LOCK ${GTEST_PID_NAMESPACE})
    endif()
    gtest_discover_tests(${target}
        TEST_FILTER "-*Concurrency.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties})
    gtest_discover_tests(${target}
        TEST_FILTER "*Concurrency.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS tsan ${properties})
endfunction()

# Fuzz targets: everything is built with coverage instrumentation for libFuzzer; each target
# links the fuzzer's main and runs as a CTest test labelled "fuzz".
set(FENMOOR_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs under CTest")
if(FENMOOR_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# fenmoor_add_fuzzer(<name> SOURCES <files...> LIBRARIES <targets...> CORPUS <seed folder>)
# New inputs go to a folder in the build tree; the seed folder in the sources stays untouched.
# MAX_LEN raises libFuzzer's cap on the input length (4096 bytes by default).
function(fenmoor_add_fuzzer name)
    cmake_parse_arguments(FUZZ "" "CORPUS;MAX_LEN" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${FUZZ_SOURCES})
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${work})
    set(options -max_total_time=${FENMOOR_FUZZ_SECONDS} -print_final_stats=1)
    if(FUZZ_MAX_LEN)
        list(APPEND options -max_len=${FUZZ_MAX_LEN})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${options} ${work} ${FUZZ_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
