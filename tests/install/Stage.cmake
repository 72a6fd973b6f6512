# Installs the build tree into a fresh prefix, as a host developer would, and checks what no
# consumer build would notice: the versioned SONAME link, that the package files name no absolute
# path of the prefix (the tree can move), and which versions the package accepts.
# Arguments: BUILD_DIR CONFIG PREFIX LIBDIR VERSION.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ ${VERSION})
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
if(NOT IS_SYMLINK ${PREFIX}/${LIBDIR}/libvx_common.so.${major})
  message(FATAL_ERROR "no SONAME link ${LIBDIR}/libvx_common.so.${major}")
endif()

file(GLOB_RECURSE package_files ${PREFIX}/${LIBDIR}/cmake/*.cmake ${PREFIX}/${LIBDIR}/pkgconfig/*.pc)
foreach(f IN LISTS package_files)
  file(READ ${f} text)
  string(FIND "${text}" "${PREFIX}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${f} names the install prefix ${PREFIX}: the tree cannot be moved")
  endif()
endforeach()

# Requested version, then whether the installed one must satisfy it.
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
set(cases "${major}.${minor}" TRUE "${major}.0" TRUE "${major}.${next_minor}" FALSE "${next_major}.0" FALSE)
while(cases)
  list(POP_FRONT cases requested expected)
  set(PACKAGE_FIND_VERSION ${requested})
  string(REPLACE "." ";" parts ${requested})
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  set(PACKAGE_VERSION_COMPATIBLE)
  include(${PREFIX}/${LIBDIR}/cmake/vx/vxConfigVersion.cmake)
  if(NOT PACKAGE_VERSION_COMPATIBLE STREQUAL expected)
    message(FATAL_ERROR "find_package(vx ${requested}) against ${VERSION}: compatible is "
      "'${PACKAGE_VERSION_COMPATIBLE}', expected ${expected}")
  endif()
endwhile()
