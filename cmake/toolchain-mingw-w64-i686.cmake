# Cross-build for 32-bit x86 Windows with Debian's mingw-w64, posix threading variant (the
# one with std::thread): the platform the library's clients were written for, whose programs
# load a 32-bit flashlink.dll. As the x86-64 build, programs and DLLs link libstdc++, libgcc
# and winpthread statically, so nothing but the system's own DLLs is needed beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
set(CMAKE_AR ${mingw_prefix}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_prefix}-ranlib CACHE FILEPATH "")

# Headers and libraries of the target come from the mingw-w64 tree only: the host's
# /usr/include would bring glibc's headers in.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static as on x86-64. On i686, libgcc's exception unwinding is DWARF-2 (Debian's i686
# mingw-w64 compiler), linked statically as well, so no libgcc_s_dw2-1.dll is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
