# Fails unless the dynamic symbol table of LIBRARY defines exactly the names in EXPORTS (a
# sorted list), and unless the library can really be unloaded (a library marked "nodelete"
# would stay in the process and never run its shut-down).
# Run as: cmake -DNM=<nm> -DREADELF=<readelf> -DLIBRARY=<path> -DEXPORTS=<a;b;...>
#         -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL EXPORTS)
    message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()
execute_process(COMMAND ${READELF} --dynamic ${LIBRARY}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
if(dynamic MATCHES "NODELETE")
    message(FATAL_ERROR "${LIBRARY} cannot be unloaded")
endif()
message(STATUS "exports: ${names}")
