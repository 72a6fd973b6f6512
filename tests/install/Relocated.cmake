# Installs into a scratch prefix, copies the tree elsewhere, removes the original and converts a
# file with the copy's vxconvert: it must find its library and its plug-in from where it lies.
# Arguments: BUILD_DIR CONFIG WORK BINDIR FIXTURE.
file(REMOVE_RECURSE ${WORK})
unset(ENV{LD_LIBRARY_PATH})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${WORK}/installed)
file(COPY ${WORK}/installed/ DESTINATION ${WORK}/moved)
file(REMOVE_RECURSE ${WORK}/installed)

run("writing the input" ${FIXTURE} write-cmyk ${WORK}/cmyk.tif)
run("the moved vxconvert" ${WORK}/moved/${BINDIR}/vxconvert ${WORK}/cmyk.tif ${WORK}/rgb.tif)
run("checking the output" ${FIXTURE} check-rgb ${WORK}/rgb.tif)
