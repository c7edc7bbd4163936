# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threading model, so that
# std::thread and std::mutex work), linking the compiler's runtime statically: wrenfold.exe then
# needs no DLL beside it. scripts/windows passes the folder of the target libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WRENFOLD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WRENFOLD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WRENFOLD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WRENFOLD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WRENFOLD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's C++23 mode makes std::type_info::operator== inline while the static libstdc++ still
# defines it out of line; both definitions are the same function, so the linker may keep one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
