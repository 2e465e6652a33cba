# Cross-compiling for 32-bit Windows with the MinGW-w64 toolchain.  SSE2
# arithmetic everywhere; the C run-time's log still runs on the x87 unit, which
# the exports set for each call.  Release builds are linked stripped: the
# static run-time and LAPACK would otherwise bring their debug sections along.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_Fortran_COMPILER i686-w64-mingw32-gfortran)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
foreach(lang C CXX Fortran)
  set(CMAKE_${lang}_FLAGS_INIT "-msse2 -mfpmath=sse")
endforeach()
foreach(config RELEASE MINSIZEREL)
  set(CMAKE_SHARED_LINKER_FLAGS_${config}_INIT "-s")
endforeach()
