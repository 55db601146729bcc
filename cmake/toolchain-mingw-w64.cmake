# Cross build for 64-bit Windows with Debian's MinGW-w64, POSIX-threads variant: the
# win32-threads variant has no std::mutex, which Boost.URL needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VALDENNE_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VALDENNE_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VALDENNE_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VALDENNE_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${VALDENNE_MINGW_TRIPLE}-gcc-ar-posix ${VALDENNE_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${VALDENNE_MINGW_TRIPLE}-gcc-ranlib-posix ${VALDENNE_MINGW_TRIPLE}-ranlib)
find_program(CMAKE_STRIP NAMES ${VALDENNE_MINGW_TRIPLE}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${VALDENNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program must need nothing but system DLLs: the C++ and GCC run times and
# winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
