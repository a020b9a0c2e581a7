# The JDK that the launcher is built against: the Java runtime's invocation interface (jni.h),
# the folder of the runtime library that demo installs point at, and the compiler of the Java
# classes of the demo and the tests.
include_guard(GLOBAL)

set(FENMOOR_JAVA_HOME "/usr/lib/jvm/java-17-openjdk-amd64" CACHE PATH
    "The JDK (17) whose runtime the launcher creates and whose javac builds the Java classes")
if(NOT EXISTS "${FENMOOR_JAVA_HOME}/include/jni.h" OR NOT EXISTS "${FENMOOR_JAVA_HOME}/bin/javac")
    message(FATAL_ERROR "No JDK at FENMOOR_JAVA_HOME=${FENMOOR_JAVA_HOME} (scripts/setup installs it)")
endif()
set(FENMOOR_JVM_LIBRARY_FOLDER "${FENMOOR_JAVA_HOME}/lib/server")

add_library(FenmoorJni INTERFACE)
target_include_directories(FenmoorJni SYSTEM INTERFACE
    ${FENMOOR_JAVA_HOME}/include ${FENMOOR_JAVA_HOME}/include/linux)

# fenmoor_add_java_classes(<target> [ALL] OUTPUT_DIR <folder> SOURCES <files...>)
# Compiles the Java sources into class files under <folder> when <target> is built: with ALL as
# part of the whole build, else when a target that needs the classes depends on it.
function(fenmoor_add_java_classes target)
    cmake_parse_arguments(JAVA "ALL" "OUTPUT_DIR" "SOURCES" ${ARGN})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${JAVA_OUTPUT_DIR}
        COMMAND ${FENMOOR_JAVA_HOME}/bin/javac --release 17 -d ${JAVA_OUTPUT_DIR} ${JAVA_SOURCES}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${JAVA_SOURCES}
        COMMENT "Compiling the Java classes of ${target}"
        VERBATIM)
    set(all)
    if(JAVA_ALL)
        set(all ALL)
    endif()
    add_custom_target(${target} ${all} DEPENDS ${stamp})
endfunction()
