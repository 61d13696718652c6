# 32-bit Windows, cross-built with Debian's MinGW-w64 (the posix-threads variant, so that std::thread
# and std::mutex work). Test programs run under Wine through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QBX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QBX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QBX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QBX_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross binutils")

# Libraries and headers come from the cross sysroot only, so nothing of the Linux host leaks in.
set(CMAKE_FIND_ROOT_PATH /usr/${QBX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs must run on a Windows with nothing installed: libgcc, libstdc++ and winpthread are
# linked in, so only system DLLs (and our own libqbxapi.dll) are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Each test program runs under Wine in a prefix of this build tree, made on first use.
set(QBX_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${QBX_WINE_PREFIX}")
