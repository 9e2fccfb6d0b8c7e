# Cross-builds for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64-posix), and lets CTest run the programs under Wine
# (Debian package wine64), in a Wine prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically: a program whose DLL is missing fails without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(WINE NAMES wine wine64 PATHS /usr/lib/wine)
# Wine's own DLLs for 64-bit programs, where Debian and Wine's builds put them.
find_path(WINE_DLLS kernel32.dll
    PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
        /usr/lib64/wine/x86_64-windows /opt/wine-stable/lib/wine/x86_64-windows
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

if(WINE)
    set(prefix ${CMAKE_BINARY_DIR}/wine)
    get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
    # A prefix that Wine sets up for itself holds a copy of all its DLLs, some
    # 700 MB in each build tree, and a full disk leaves it without kernel32.dll.
    # Console programs need no more than links to the DLLs, in a prefix that
    # Wine is told never to set up. Without the DLLs found, Wine makes its own.
    if(WINE_DLLS AND NOT in_try_compile AND NOT EXISTS ${prefix}/.update-timestamp)
        file(REMOVE_RECURSE ${prefix})
        file(MAKE_DIRECTORY ${prefix}/drive_c/windows/system32)
        file(GLOB dlls ${WINE_DLLS}/*)
        foreach(dll IN LISTS dlls)
            get_filename_component(name ${dll} NAME)
            file(CREATE_LINK ${dll} ${prefix}/drive_c/windows/system32/${name} SYMBOLIC)
        endforeach()
        file(WRITE ${prefix}/.update-timestamp disable)
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} WINEDEBUG=-all ${WINE})
endif()
