# Cross-builds for 64-bit Windows with Debian's mingw-w64, against the SDL 1.2
# family that packaging/windows/libraries.sh built into a prefix.
#   cmake -DCMAKE_TOOLCHAIN_FILE=packaging/windows/x86_64-w64-mingw32.cmake \
#         -DTUMBLE_WINDOWS_PREFIX=build/windows/prefix ...
# TUMBLE_WINDOWS_PREFIX (cache variable, or else the environment variable of
#   that name): the prefix; its lib/pkgconfig is the only place pkg-config looks.
# The compilers are the win32-threads ones, named so that the alternatives'
# choice cannot change them: tumble uses Win32 threads of its own, and their
# run time needs no libwinpthread-1.dll.
# The prefix also holds libpng and libvorbisenc, for an asset tool built for
# Windows. A build that runs what it makes (the unit tests) adds
# -DCMAKE_CROSSCOMPILING_EMULATOR=wine. What the build makes for the build
# machine itself is configured in a process of its own, which neither this
# file nor the pkg-config settings below reach.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT TUMBLE_WINDOWS_PREFIX AND DEFINED ENV{TUMBLE_WINDOWS_PREFIX})
  set(TUMBLE_WINDOWS_PREFIX "$ENV{TUMBLE_WINDOWS_PREFIX}")
endif()
if(NOT TUMBLE_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set TUMBLE_WINDOWS_PREFIX (cache or environment) to the prefix of the Windows libraries")
endif()
get_filename_component(TUMBLE_WINDOWS_PREFIX "${TUMBLE_WINDOWS_PREFIX}" ABSOLUTE)
set(TUMBLE_WINDOWS_PREFIX "${TUMBLE_WINDOWS_PREFIX}" CACHE PATH "Prefix of the Windows libraries" FORCE)
# try_compile's projects read this file again and need it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUMBLE_WINDOWS_PREFIX)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TUMBLE_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build machine's pkg-config, told to read the prefix's .pc files only.
# Set while CMake configures, the only time pkg_check_modules runs it.
set(ENV{PKG_CONFIG_LIBDIR} "${TUMBLE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
