# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model:
# the win32 model has no std::mutex or std::thread).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DFRAMEBRIDGE_WIN64_PREFIXES="<ffmpeg prefix>;<googletest prefix>" ...
#
# FRAMEBRIDGE_WIN64_PREFIXES lists the win64 install prefixes to search
# (FFmpeg, GoogleTest). Only they are searched for libraries, headers and
# packages, so the host's own FFmpeg can never be linked by mistake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FRAMEBRIDGE_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FRAMEBRIDGE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FRAMEBRIDGE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FRAMEBRIDGE_TRIPLET}-windres)
set(CMAKE_AR ${FRAMEBRIDGE_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${FRAMEBRIDGE_TRIPLET}-ranlib CACHE FILEPATH "")

# try_compile projects get a fresh cache: pass the prefixes through.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FRAMEBRIDGE_WIN64_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${FRAMEBRIDGE_TRIPLET} ${FRAMEBRIDGE_WIN64_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the win64 prefixes' .pc files.
set(_framebridge_pc_dirs "")
foreach(_prefix IN LISTS FRAMEBRIDGE_WIN64_PREFIXES)
  list(APPEND _framebridge_pc_dirs ${_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _framebridge_pc_dirs "${_framebridge_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_framebridge_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No MinGW runtime DLL (libstdc++, libgcc, libwinpthread) beside our DLL and
# the test programs: link the runtime in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, through the runner that checks GoogleTest's
# summary line; test discovery waits for ctest so that building needs no Wine.
get_filename_component(_framebridge_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${_framebridge_root}/scripts/windows/wine-run.sh --build-dir ${CMAKE_BINARY_DIR})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
