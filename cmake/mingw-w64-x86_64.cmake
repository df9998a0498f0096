# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: std::thread and std::mutex need it). Used for the host and for the
# libraries scripts/windows-deps.sh builds; VESSA_WINDOWS_DEPS names the folder
# those libraries are installed in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_AR ${_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile runs see the same variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESSA_WINDOWS_DEPS)
if(NOT VESSA_WINDOWS_DEPS AND DEFINED ENV{VESSA_WINDOWS_DEPS})
  set(VESSA_WINDOWS_DEPS "$ENV{VESSA_WINDOWS_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${VESSA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the cross-built libraries only.
if(VESSA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${VESSA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# One self-contained executable: the C and C++ runtimes and winpthread are
# linked in, so nothing but Windows' own DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine when it is there.
find_program(VESSA_WINE wine)
if(VESSA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESSA_WINE})
endif()
