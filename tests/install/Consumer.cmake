# Configures, builds and runs the consumer host against an installed prefix. Its sources are copied
# out first, so nothing beside them in this tree can leak into its build.
# Arguments: PREFIX LIBDIR SOURCE WORK MODE (cmake or pkgconfig) GENERATOR MAKE_PROGRAM CXX CONFIG.
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/src)
# Only what the package itself provides may make the host build and run.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{CPATH})
unset(ENV{CPLUS_INCLUDE_PATH})
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)

if(MODE STREQUAL "pkgconfig")
  set(use_pkgconfig ON)
else()
  set(use_pkgconfig OFF)
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG}
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DVX_CONSUMER_PKGCONFIG=${use_pkgconfig})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/build --config ${CONFIG})
run("running the consumer" ${WORK}/build/vx_consumer)
