# zig as the C and C++ compiler, for wheels that run on any x86-64 Linux with
# glibc 2.17 or later (manylinux2014): zig links against the symbol versions
# of the glibc named in its target, and links its own libc++ statically, so
# the module needs neither this machine's libstdc++ nor a newer glibc.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-toolchain.cmake ...
#   (or the environment variable CMAKE_TOOLCHAIN_FILE, as tests/wheels does)
#
#   ZIG         the zig executable (environment or cache variable; default:
#               zig on PATH). The PyPI package ziglang ships one in
#               site-packages/ziglang/zig.
#   ZIG_TARGET  zig's target triple (default x86_64-linux-gnu.2.17)
#
# CMake takes a compiler as one executable, so small wrapper scripts that put
# `zig cc`, `zig c++`, `zig ar` and `zig ranlib` behind one name each are
# written next to the build. CMake only does link-time optimisation when it
# knows an archiver and a ranlib that understand LLVM bitcode
# (CMAKE_<LANG>_COMPILER_AR and _RANLIB); zig's own are those.
#
# CMAKE_SYSTEM_NAME is left unset: this builds for the machine's own kind
# (x86-64 Linux), and a cross build would have CMake stop asking the
# interpreter for its extension suffix.
if(NOT ZIG)
  if(DEFINED ENV{ZIG} AND NOT "$ENV{ZIG}" STREQUAL "")
    set(ZIG "$ENV{ZIG}")
  else()
    find_program(ZIG zig)
  endif()
endif()
if(NOT ZIG OR NOT EXISTS "${ZIG}")
  message(FATAL_ERROR "zig-toolchain.cmake: no zig found. Install it (pip install ziglang) and set ZIG to "
                      "its executable, e.g. ZIG=\"$(python -c 'import ziglang, pathlib; "
                      "print(pathlib.Path(ziglang.__file__).parent / \"zig\")')\"")
endif()
set(ZIG "${ZIG}" CACHE FILEPATH "the zig executable" FORCE)
if(NOT ZIG_TARGET)
  if(DEFINED ENV{ZIG_TARGET} AND NOT "$ENV{ZIG_TARGET}" STREQUAL "")
    set(ZIG_TARGET "$ENV{ZIG_TARGET}")
  else()
    set(ZIG_TARGET x86_64-linux-gnu.2.17)
  endif()
endif()
set(ZIG_TARGET "${ZIG_TARGET}" CACHE STRING "zig's target triple" FORCE)
# try_compile projects read the toolchain file again; they get the same zig.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG ZIG_TARGET)

# One directory of wrappers per zig and target, beside the build.
string(SHA1 _zig_key "${ZIG};${ZIG_TARGET}")
string(SUBSTRING "${_zig_key}" 0 12 _zig_key)
set(_zig_bin "${CMAKE_BINARY_DIR}/zig-${_zig_key}")
foreach(_tool IN ITEMS cc c++ ar ranlib)
  if(_tool STREQUAL "cc" OR _tool STREQUAL "c++")
    set(_zig_args "${_tool} -target ${ZIG_TARGET}")
  else()
    set(_zig_args "${_tool}")
  endif()
  file(CONFIGURE OUTPUT "${_zig_bin}/zig-${_tool}"
       CONTENT "#!/bin/sh\nexec \"${ZIG}\" ${_zig_args} \"$@\"\n" @ONLY)
  file(CHMOD "${_zig_bin}/zig-${_tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
unset(_zig_args)
unset(_zig_key)

set(CMAKE_C_COMPILER "${_zig_bin}/zig-cc")
set(CMAKE_CXX_COMPILER "${_zig_bin}/zig-c++")
set(CMAKE_AR "${_zig_bin}/zig-ar" CACHE FILEPATH "zig's archiver" FORCE)
set(CMAKE_RANLIB "${_zig_bin}/zig-ranlib" CACHE FILEPATH "zig's ranlib" FORCE)
foreach(_lang IN ITEMS C CXX)
  set(CMAKE_${_lang}_COMPILER_AR "${_zig_bin}/zig-ar" CACHE FILEPATH "zig's archiver" FORCE)
  set(CMAKE_${_lang}_COMPILER_RANLIB "${_zig_bin}/zig-ranlib" CACHE FILEPATH "zig's ranlib" FORCE)
endforeach()
unset(_zig_bin)
