# Installs the build into a fresh temporary folder and runs the installed launcher there as a
# user would: the first start copies the all-users data folder into the user's; after the
# administrator has added a key to the all-users secure store, the second start adds it to the
# user's store. Neither start may change anything in the all-users folder, and installing again
# keeps its keys and store.
# Run as: cmake -DBUILD=<build folder> -DDEMO_STORE=<FenmoorDemoStore> -P InstallTest.cmake

set(temporary "$ENV{TMPDIR}")
if(NOT temporary)
    set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(work "${temporary}/fenmoor-install-test-${suffix}")
set(install "${work}/install")
set(all_users "${install}/share/Corvane/Velno Fenmoor")
set(user_data "${work}/user/Corvane/Velno Fenmoor")

function(fail message)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${message}")
endfunction()

# Every entry of `folder` with the digest of each file, in a stable order.
function(fingerprint folder result)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
    list(SORT entries)
    set(lines)
    foreach(entry IN LISTS entries)
        set(digest folder)
        if(NOT IS_DIRECTORY "${folder}/${entry}")
            file(SHA256 "${folder}/${entry}" digest)
        endif()
        list(APPEND lines "${entry} ${digest}")
    endforeach()
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# Fails with `message` unless the all-users folder is still as the fingerprint `expected`.
function(expect_all_users expected message)
    fingerprint("${all_users}" now)
    if(NOT now STREQUAL expected)
        fail("${message}")
    endif()
endfunction()

# Runs the installed launcher in its install folder; fails unless the client application ran
# to its end and ended the process with its exit code 0.
function(start_launcher)
    execute_process(COMMAND "${install}/bin/Fenmoor"
                    WORKING_DIRECTORY "${install}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors
                    TIMEOUT 120)
    if(NOT code STREQUAL "0" OR NOT output MATCHES "Demo client: done")
        fail("The installed launcher ended with ${code}:\n${output}${errors}")
    endif()
endfunction()

# Fails unless the log holds exactly `count` lines, each the start request.
function(expect_start_requests count)
    file(STRINGS "${user_data}/fenmoor_starter.log" lines)
    list(LENGTH lines found)
    set(unexpected "${lines}")
    list(FILTER unexpected EXCLUDE REGEX "\\]: Service received START request\r?$")
    if(NOT found EQUAL count OR unexpected)
        fail("Expected ${count} start requests in the log, found:\n${lines}")
    endif()
endfunction()

function(store_entries folder result)
    execute_process(COMMAND "${DEMO_STORE}" show "${folder}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE entries ERROR_VARIABLE errors)
    if(NOT code EQUAL 0)
        fail("Could not read the store in ${folder}: ${errors}")
    endif()
    set(${result} "${entries}" PARENT_SCOPE)
endfunction()

function(install_build)
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${install}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT code EQUAL 0)
        fail("cmake --install failed:\n${output}${errors}")
    endif()
endfunction()

install_build()
foreach(file bin/Fenmoor bin/Win32/libFenmoorSec.so bin/Win32/SecSerFm lib/libTarnwick.so
             include/FenmoorSec/FenmoorSec.h include/Tarnwick/Tarnwick.h
             fenmoor-ctrl-config.cfg jre/bin/libjvm.so
             "share/Corvane/Velno Fenmoor/fenmoor-config.cfg"
             "share/Corvane/Velno Fenmoor/db/fmk.db" "share/Corvane/Velno Fenmoor/db/sconf.dat")
    if(NOT EXISTS "${install}/${file}")
        fail("The install lacks ${file}")
    endif()
endforeach()

file(MAKE_DIRECTORY "${work}/runtime")
file(CHMOD "${work}/runtime" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_DATA_HOME} "${work}/user")
set(ENV{XDG_DATA_DIRS} "${install}/share")
set(ENV{XDG_RUNTIME_DIR} "${work}/runtime")
set(ENV{HOME} "${work}/user")
set(ENV{TMPDIR} "${work}")
# A sanitizer runtime must leave the Java runtime's own use of signals alone, and the Java
# runtime's memory is not the launcher's to account for.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")

fingerprint("${all_users}" installed)
start_launcher()
expect_start_requests(1)
foreach(file fenmoor-config.cfg db/fmk.db db/sconf.dat)
    file(SHA256 "${all_users}/${file}" expected)
    file(SHA256 "${user_data}/${file}" copied)
    if(NOT copied STREQUAL expected)
        fail("The first start did not copy ${file} into the user data folder")
    endif()
endforeach()
expect_all_users("${installed}" "The first start changed the all-users folder")

execute_process(COMMAND "${DEMO_STORE}" set "${all_users}/db" Install.Test.Added "yes"
                RESULT_VARIABLE code ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
    fail("Could not add a key to the all-users store: ${errors}")
endif()
store_entries("${all_users}/db" all_users_entries)
fingerprint("${all_users}" changed)
start_launcher()
expect_start_requests(2)
store_entries("${user_data}/db" user_entries)
if(NOT user_entries STREQUAL all_users_entries)
    fail("The second start did not bring the user's store up to date:\n${user_entries}")
endif()
expect_all_users("${changed}" "The second start changed the all-users folder")

install_build()
expect_all_users("${changed}" "Installing again changed the all-users folder")

file(REMOVE_RECURSE "${work}")
