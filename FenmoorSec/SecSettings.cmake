# Checks of the settings that stand in for built-in secrets of the security library: the key
# and initialisation vector of the key database's encrypted container and the permutation of
# the database digest. Every writer and reader of a file must use the same values.
#
# FenmoorSec/CMakeLists.txt includes this file and calls fenmoor_sec_settings(). Run as a
# script (cmake -DFENMOOR_CONTAINER_KEY=... -DFENMOOR_CONTAINER_IV=...
# -DFENMOOR_DIGEST_PERMUTATION=... -P SecSettings.cmake) it only checks the values.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(VERSION 3.25)
endif()

# Sets `out` to the C initialiser of the bytes that `value` spells in hexadecimal digits.
function(fenmoor_sec_hex_bytes name value digits out)
    string(LENGTH "${value}" length)
    if(NOT value MATCHES "^[0-9a-fA-F]*$" OR NOT length EQUAL digits)
        message(FATAL_ERROR
            "${name} must be exactly ${digits} hexadecimal digits; \"${value}\" is not.")
    endif()
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " bytes "${value}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# Sets `out` to the C initialiser of the 32 indexes that `value` lists, separated by commas.
function(fenmoor_sec_permutation name value out)
    string(REPLACE "," ";" entries "${value}")
    list(LENGTH entries count)
    if(NOT count EQUAL 32)
        message(FATAL_ERROR
            "${name} must list 32 indexes separated by commas; \"${value}\" has ${count}.")
    endif()
    set(seen "")
    set(identity TRUE)
    set(position 0)
    foreach(entry IN LISTS entries)
        string(STRIP "${entry}" entry)
        if(NOT entry MATCHES "^[0-9][0-9]?$" OR entry GREATER 31)
            message(FATAL_ERROR
                "${name} must hold only whole numbers from 0 to 31; \"${entry}\" is not one.")
        endif()
        math(EXPR entry "${entry}")
        if(entry IN_LIST seen)
            message(FATAL_ERROR
                "${name} must be a permutation of 0 to 31: ${entry} appears more than once.")
        endif()
        list(APPEND seen ${entry})
        if(NOT entry EQUAL position)
            set(identity FALSE)
        endif()
        math(EXPR position "${position} + 1")
    endforeach()
    if(identity)
        message(FATAL_ERROR
            "${name} must not be the identity 0,1,...,31: it would leave the digest unchanged.")
    endif()
    list(JOIN seen ", " bytes)
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# Checks the three settings and sets FENMOOR_SEC_CONTAINER_KEY_BYTES,
# FENMOOR_SEC_CONTAINER_IV_BYTES and FENMOOR_SEC_DIGEST_PERMUTATION_BYTES in the caller's scope.
macro(fenmoor_sec_settings)
    fenmoor_sec_hex_bytes(FENMOOR_CONTAINER_KEY "${FENMOOR_CONTAINER_KEY}" 64
                          FENMOOR_SEC_CONTAINER_KEY_BYTES)
    fenmoor_sec_hex_bytes(FENMOOR_CONTAINER_IV "${FENMOOR_CONTAINER_IV}" 32
                          FENMOOR_SEC_CONTAINER_IV_BYTES)
    fenmoor_sec_permutation(FENMOOR_DIGEST_PERMUTATION "${FENMOOR_DIGEST_PERMUTATION}"
                            FENMOOR_SEC_DIGEST_PERMUTATION_BYTES)
endmacro()

if(CMAKE_SCRIPT_MODE_FILE)
    fenmoor_sec_settings()
endif()
