# Installs into a scratch prefix, copies the tree elsewhere, removes the original and converts a
# file with the copy's vxconvert: it must find its library and its plug-in from where it lies, not
# from the build tree (the loader's trace, LD_DEBUG=files of glibc, says which files it loaded).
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
# The trace goes to its own file (glibc appends the process id), so failures read clean.
set(ENV{LD_DEBUG} files)
set(ENV{LD_DEBUG_OUTPUT} ${WORK}/loader)
run("the moved vxconvert" ${WORK}/moved/${BINDIR}/vxconvert ${WORK}/cmyk.tif ${WORK}/rgb.tif)
unset(ENV{LD_DEBUG})
unset(ENV{LD_DEBUG_OUTPUT})
file(GLOB traces ${WORK}/loader.*)
set(trace "")
foreach(f IN LISTS traces)
  file(READ ${f} text)
  string(APPEND trace "${text}")
endforeach()
foreach(library libvx_common libvx_trans)
  string(REGEX MATCH "calling init: ([^\n]*/${library}\\.so[^\n]*)" _ "${trace}")
  string(FIND "${CMAKE_MATCH_1}" "${WORK}/moved/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "the moved vxconvert loaded ${library} from '${CMAKE_MATCH_1}', not from its own tree")
  endif()
endforeach()
run("checking the output" ${FIXTURE} check-rgb ${WORK}/rgb.tif)
