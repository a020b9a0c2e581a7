# A security service program that another run of the same user started outlives a test of this
# suite whose launcher ends every service program of the user by name: the test runs as CTest
# has it registered, in a PID namespace of its own.
# Run as: cmake -DCTEST=<ctest> -DBUILD=<build folder> -DTEST=<test name>
#               -DSLEEPER=<sleeper program> -DFOLDER=<scratch folder> -P OtherRunsServiceSurvives.cmake

# The other run's service program: a copy of the sleeper under the service program's name, which
# notes its id in SecSerFm.pid and sleeps for a minute.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(COPY_FILE ${SLEEPER} ${FOLDER}/SecSerFm)
file(CHMOD ${FOLDER}/SecSerFm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND sh -c "./SecSerFm </dev/null >/dev/null 2>&1 &" WORKING_DIRECTORY ${FOLDER})
foreach(attempt RANGE 200)
    if(EXISTS ${FOLDER}/SecSerFm.pid)
        break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.05)
endforeach()
if(NOT EXISTS ${FOLDER}/SecSerFm.pid)
    message(FATAL_ERROR "the other run's service program did not start")
endif()
file(READ ${FOLDER}/SecSerFm.pid id)

# The test's command and folder as registered.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1 -R "^${TEST}$"
    OUTPUT_VARIABLE registered RESULT_VARIABLE result)
string(JSON count ERROR_VARIABLE error LENGTH "${registered}" tests)
if(NOT result EQUAL 0 OR error OR NOT count EQUAL 1)
    execute_process(COMMAND kill ${id})
    message(FATAL_ERROR "${TEST} is not registered once: ${registered}")
endif()
string(JSON last LENGTH "${registered}" tests 0 command)
math(EXPR last "${last} - 1")
set(command)
foreach(index RANGE ${last})
    string(JSON word GET "${registered}" tests 0 command ${index})
    list(APPEND command "${word}")
endforeach()
string(JSON last LENGTH "${registered}" tests 0 properties)
math(EXPR last "${last} - 1")
set(folder ${BUILD})
foreach(index RANGE ${last})
    string(JSON name GET "${registered}" tests 0 properties ${index} name)
    if(name STREQUAL "WORKING_DIRECTORY")
        string(JSON folder GET "${registered}" tests 0 properties ${index} value)
    endif()
endforeach()

execute_process(COMMAND ${command} WORKING_DIRECTORY ${folder} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
# A process that was ended but not yet collected shows the state Z or X.
set(state "gone")
if(EXISTS /proc/${id}/stat)
    file(READ /proc/${id}/stat stat)
    string(REGEX REPLACE "^.*\\) (.).*$" "\\1" state "${stat}")
endif()
execute_process(COMMAND kill ${id} ERROR_QUIET)
file(REMOVE_RECURSE ${FOLDER})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST} failed:\n${output}")
endif()
if(state MATCHES "^(gone|Z|X)$")
    message(FATAL_ERROR "${TEST} ended the service program of another run")
endif()
