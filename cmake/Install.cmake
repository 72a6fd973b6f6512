# Install layout and package files: hosts build against <prefix> alone, without this tree.
#   include/vx/{contract,pixel,raster}/  headers, included as "contract/Clut.h", "pixel/PixelCopier.h", ...
#   lib/libvx_common.so.<major>          the common library (versioned SONAME)
#   lib/libvx_kernels.a                  the templates' SIMD row functions (needs the vector library, hwy)
#   lib/vx/plugins/libvx_trans.so        the plug-in, loaded with dlopen
#   bin/vxconvert                        the host, RPATH $ORIGIN/../lib, finds the plug-in beside itself
#   lib/cmake/vx/, lib/pkgconfig/vx.pc   find_package(vx CONFIG) and pkg-config
# Every installed file refers to the others by relative paths, so the tree can be moved or copied.

include(CMakePackageConfigHelpers)

set(VX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vx)
set(VX_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/vx/plugins)
set(VX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vx)
set(VX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The path from `from` (a directory below the prefix) back to `to` (another one), for $ORIGIN and ${pcfiledir}.
function(vx_relative_install_path out from to)
  if(IS_ABSOLUTE "${from}" OR IS_ABSOLUTE "${to}")
    message(FATAL_ERROR "vx: install directories must be relative to the prefix (${from}, ${to})")
  endif()
  file(RELATIVE_PATH rel /vx-prefix/${from} /vx-prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

set_target_properties(vx_common PROPERTIES EXPORT_NAME common)
set_target_properties(vx_templates PROPERTIES EXPORT_NAME templates)
set_target_properties(vx_kernels PROPERTIES EXPORT_NAME kernels)
vx_relative_install_path(plugin_to_lib ${VX_INSTALL_PLUGINDIR} ${CMAKE_INSTALL_LIBDIR})
# The plug-in needs vx_common; a host normally has it loaded already, the RPATH covers one that has not.
set_target_properties(vx_trans PROPERTIES EXPORT_NAME trans INSTALL_RPATH "$ORIGIN/${plugin_to_lib}")

# Results are bit-exact only without contraction into FMA: hosts that instantiate the templates keep it off too.
target_compile_options(vx_templates INTERFACE $<INSTALL_INTERFACE:-ffp-contract=off>)

install(TARGETS vx_common vx_templates vx_kernels
  EXPORT vxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${VX_INSTALL_INCLUDEDIR})
install(TARGETS vx_trans EXPORT vxTargets LIBRARY DESTINATION ${VX_INSTALL_PLUGINDIR} COMPONENT Runtime)

foreach(dir contract pixel raster)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${VX_INSTALL_INCLUDEDIR}/${dir}
    COMPONENT Development
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/include/contract/CommonExport.h
  DESTINATION ${VX_INSTALL_INCLUDEDIR}/contract
  COMPONENT Development)

if(TARGET vxconvert)
  vx_relative_install_path(bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(vxconvert PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS vxconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

install(EXPORT vxTargets
  NAMESPACE vx::
  DESTINATION ${VX_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/vxConfig.cmake
  INSTALL_DESTINATION ${VX_INSTALL_CMAKEDIR}
  PATH_VARS VX_INSTALL_INCLUDEDIR VX_INSTALL_PLUGINDIR)
# find_package(vx 0.a) accepts an installed 0.b with b >= a, and never another major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vxConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/vxConfig.cmake ${PROJECT_BINARY_DIR}/package/vxConfigVersion.cmake
  DESTINATION ${VX_INSTALL_CMAKEDIR}
  COMPONENT Development)

vx_relative_install_path(VX_PC_TO_PREFIX ${VX_INSTALL_PKGCONFIGDIR} .)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vx.pc.in ${PROJECT_BINARY_DIR}/package/vx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vx.pc DESTINATION ${VX_INSTALL_PKGCONFIGDIR} COMPONENT Development)
