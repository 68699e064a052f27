# Ships moxen's public C header and a CMake package for it in the wheel, in a
# directory of site-packages whose name is not a Python identifier (so Python
# sees no new name):
#
#   moxen-capi/include/moxen.h
#   moxen-capi/cmake/moxenConfig.cmake, moxenConfigVersion.cmake
#
# CMake's config search looks in <prefix>/<name>*/cmake/, so with
# site-packages on CMAKE_PREFIX_PATH (scikit-build-core puts it there for
# every build it runs) find_package(moxen CONFIG) finds it.
include(CMakePackageConfigHelpers)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../include/moxen.h" _moxen_capi_lines
     REGEX "^#define MOXEN_CAPI_VERSION_(MAJOR|MINOR) [0-9]+$")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*" "\\1.\\2" MOXEN_CAPI_VERSION "${_moxen_capi_lines}")

# The package's version is the distribution's (pip show moxen).
if(DEFINED SKBUILD_PROJECT_VERSION)
  set(_moxen_version "${SKBUILD_PROJECT_VERSION}")
else()
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml" _moxen_version REGEX "^version = ")
  string(REGEX REPLACE "^version = \"([^\"]+)\".*" "\\1" _moxen_version "${_moxen_version}")
endif()

set(_moxen_cmake_out "${CMAKE_CURRENT_BINARY_DIR}/moxen-capi")
configure_file("${CMAKE_CURRENT_LIST_DIR}/moxenConfig.cmake.in" "${_moxen_cmake_out}/moxenConfig.cmake" @ONLY)
write_basic_package_version_file("${_moxen_cmake_out}/moxenConfigVersion.cmake"
  VERSION "${_moxen_version}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

install(FILES "${CMAKE_CURRENT_LIST_DIR}/../include/moxen.h" DESTINATION moxen-capi/include)
install(FILES "${_moxen_cmake_out}/moxenConfig.cmake" "${_moxen_cmake_out}/moxenConfigVersion.cmake"
        DESTINATION moxen-capi/cmake)
