# Builds the README's host example (docs/examples/host) against an installed prefix, the way the
# README says, runs it and compares what it prints. Its sources are copied out first.
# Arguments: PREFIX LIBDIR SOURCE WORK MODE (cmake or pkgconfig) GENERATOR MAKE_PROGRAM CXX CONFIG.
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/src)
# Only what the package and the README's lines provide may make the host build and run.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{CPATH})
unset(ENV{CPLUS_INCLUDE_PATH})
unset(ENV{PKG_CONFIG_PATH})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${errors}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "pkgconfig")
  # The README's lines, with the compiler this tree was configured with.
  file(WRITE ${WORK}/src/build.sh [=[
set -eu
export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
"$CXX" -std=c++17 host.cpp -o host $(pkg-config --cflags --libs vx) -ldl \
    -Wl,-rpath,$(pkg-config --variable=libdir vx) \
    -DVX_PLUGIN="\"$(pkg-config --variable=plugindir vx)/libvx_trans.so\""
]=])
  set(ENV{PREFIX} ${PREFIX})
  set(ENV{LIBDIR} ${LIBDIR})
  set(ENV{CXX} ${CXX})
  execute_process(COMMAND sh build.sh WORKING_DIRECTORY ${WORK}/src RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the example with pkg-config failed (${rc}):\n${out}")
  endif()
  set(program ${WORK}/src/host)
else()
  run("configuring the example" ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG}
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror" -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run("building the example" ${CMAKE_COMMAND} --build ${WORK}/build --config ${CONFIG})
  set(program ${WORK}/build/host)
endif()

run("running the example" ${program})
set(expected [=[
CMYK   0   0   0   0 -> RGB 255 255 255
CMYK 255   0   0   0 -> RGB  64 255 255
CMYK   0   0   0 255 -> RGB  64  64  64
CMYK 255 255 255   0 -> RGB  64  64  64
CMYK 255 255 255 255 -> RGB   0   0   0
CMYK   0   0   0 127 -> RGB 160 160 160
]=])
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the example printed\n${out}instead of\n${expected}")
endif()
