# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread
# flavour, which std::thread needs). Libraries cross-built by
# scripts/build-windows are found under FLIC_WINDOWS_DEPS; programs run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FLIC_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FLIC_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FLIC_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${FLIC_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FLIC_MINGW})
# pkg-config finds only what was built for Windows.
if(DEFINED ENV{FLIC_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{FLIC_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} $ENV{FLIC_WINDOWS_DEPS}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /nonexistent)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The static zlib and OpenMP runtime: the programs carry what they link, so
# that their folder needs nothing Windows does not have.
set(ZLIB_LIBRARY /usr/${FLIC_MINGW}/lib/libz.a CACHE FILEPATH "zlib, static")
file(GLOB FLIC_MINGW_GOMP /usr/lib/gcc/${FLIC_MINGW}/*-posix/libgomp.a)
if(FLIC_MINGW_GOMP)
  list(GET FLIC_MINGW_GOMP 0 FLIC_MINGW_GOMP)
  set(OpenMP_gomp_LIBRARY ${FLIC_MINGW_GOMP} CACHE FILEPATH "libgomp, static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
