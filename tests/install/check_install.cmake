# Installs the build tree into a fresh prefix and checks the installed C++ surface: every
# installed header compiles on its own, and no internal header is installed.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCXX=... "-DCXX_FLAGS=..." "-DINTERNAL=a.h;b.h"
#         -P check_install.cmake
foreach(required BUILD_DIR WORK_DIR CXX INTERNAL)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "check_install.cmake needs -D${required}=...")
    endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT installed)
    message(FATAL_ERROR "no header was installed under ${prefix}/include")
endif()
foreach(header IN LISTS installed)
    if(header MATCHES "(^|/)detail/")
        message(SEND_ERROR "internal header installed: ${header}")
    endif()
endforeach()
# INTERNAL names headers relative to the tesselane/ folder of the sources.
foreach(internal IN LISTS INTERNAL)
    if(EXISTS "${prefix}/include/tesselane/${internal}")
        message(SEND_ERROR "internal header installed: tesselane/${internal}")
    endif()
endforeach()

separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
set(count 0)
foreach(header IN LISTS installed)
    if(NOT header MATCHES "\\.h$")
        message(SEND_ERROR "not a header under include/: ${header}")
        continue()
    endif()
    math(EXPR count "${count} + 1")
    set(source "${WORK_DIR}/alone_${count}.cpp")
    file(WRITE "${source}" "#include <${header}>\n#include <${header}>\n")
    execute_process(
        COMMAND "${CXX}" -std=c++17 -fsyntax-only -Wall -Wextra -Werror ${flags}
            "-I${prefix}/include" "${source}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "${header} does not compile on its own:\n${output}")
    endif()
endforeach()
message(STATUS "${count} installed headers compile on their own")
