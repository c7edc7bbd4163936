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

# Archiving and linking the large static library with binutils (a single-threaded ar and ranlib,
# then GNU ld) takes minutes; LLVM's archiver and lld (installed by `scripts/setup windows`) take
# seconds. The compiler driver always runs GNU ld, so the link goes to lld through its -wrapper.
find_program(WRENFOLD_LLVM_AR NAMES llvm-ar)
find_program(WRENFOLD_LLVM_RANLIB NAMES llvm-ranlib)
find_program(WRENFOLD_LD_LLD NAMES ld.lld)
if(WRENFOLD_LLVM_AR AND WRENFOLD_LLVM_RANLIB)
  set(CMAKE_AR ${WRENFOLD_LLVM_AR} CACHE FILEPATH "Archiver" FORCE)
  set(CMAKE_RANLIB ${WRENFOLD_LLVM_RANLIB} CACHE FILEPATH "Archive indexer" FORCE)
endif()
# CMakeLists.txt adds it to every link of the project.
if(WRENFOLD_LD_LLD)
  set(WRENFOLD_LINK_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/mingw-lld-link)
endif()

# GCC 12's C++23 mode makes std::type_info::operator== inline while the static libstdc++ still
# defines it out of line; both definitions are the same function, so the linker may keep one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
