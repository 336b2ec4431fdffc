# Cross-builds for WebAssembly with the emscripten on PATH (Debian's package emscripten):
# emscripten's own toolchain file, found through em-config, with two settings for the node
# emscripten runs.
#  - Programs built here (the tests, the tool) run under that node with its fetch() off:
#    otherwise the loader emscripten writes fetches the .wasm beside the script as a URL, which
#    a file path is not.
#  - Emscripten's JavaScript optimizer, which runs at link time, loads node modules (acorn)
#    that Debian installs for its own node; a node from elsewhere looks for them only along
#    NODE_PATH, so links run with NODE_PATH naming the folder that holds them.
find_program(TESSELANE_EM_CONFIG em-config)
if(NOT TESSELANE_EM_CONFIG)
    message(FATAL_ERROR "em-config not found: emscripten is not installed or not on PATH")
endif()
foreach(setting EMSCRIPTEN_ROOT NODE_JS)
    execute_process(COMMAND "${TESSELANE_EM_CONFIG}" ${setting}
        OUTPUT_VARIABLE TESSELANE_EM_${setting} OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# em-config may print NODE_JS as a Python list, ['program', 'option', ...]: the program comes first.
string(REGEX REPLACE "^\\['" "" TESSELANE_EM_NODE_JS "${TESSELANE_EM_NODE_JS}")
string(REGEX REPLACE "'.*$" "" TESSELANE_EM_NODE_JS "${TESSELANE_EM_NODE_JS}")

set(CMAKE_CROSSCOMPILING_EMULATOR "${TESSELANE_EM_NODE_JS};--no-experimental-fetch"
    CACHE STRING "The program that runs what is built here, and its options")

find_path(TESSELANE_NODE_MODULES acorn/package.json
    PATHS ENV NODE_PATH /usr/share/nodejs /usr/lib/nodejs
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TESSELANE_NODE_MODULES)
    foreach(language C CXX)
        set(CMAKE_${language}_LINKER_LAUNCHER
            "${CMAKE_COMMAND};-E;env;NODE_PATH=${TESSELANE_NODE_MODULES}")
    endforeach()
endif()

include("${TESSELANE_EM_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
