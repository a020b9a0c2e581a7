# Run by `cmake --install` after the files are in place: links jre/bin to the Java runtime's
# library folder and, when the all-users data folder has no key database yet, makes its key
# database with fresh keys and its secure configuration store. An install over an existing one
# keeps its keys and store: the users' copies were made with them.
# Set before it runs: FENMOOR_JVM_LIBRARY_FOLDER, FENMOOR_ALL_USERS_DIR, FENMOOR_DEMO_STORE and
# FENMOOR_SECURE_STORE_ENTRIES.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${prefix}/jre")
message(STATUS "Installing: ${prefix}/jre/bin -> ${FENMOOR_JVM_LIBRARY_FOLDER}")
file(CREATE_LINK "${FENMOOR_JVM_LIBRARY_FOLDER}" "${prefix}/jre/bin" SYMBOLIC)

set(database "${prefix}/${FENMOOR_ALL_USERS_DIR}/db")
if(EXISTS "${database}/fmk.db")
    message(STATUS "Up-to-date: ${database}/fmk.db (its keys and store are kept)")
    return()
endif()
message(STATUS "Installing: ${database}/fmk.db and sconf.dat, with new keys")
file(MAKE_DIRECTORY "${database}")
execute_process(COMMAND "${FENMOOR_DEMO_STORE}" create "${database}"
                        "${FENMOOR_SECURE_STORE_ENTRIES}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not make the key database and store in ${database}")
endif()
# Every user reads them; only the administrator may change them.
file(CHMOD "${database}/fmk.db" "${database}/sconf.dat"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
