# Runs the example script and checks what it says: one line per command, each naming the file it
# wrote, and the pictures docs/ holds byte for byte.
# Arguments: SCRIPT BUILD_DIR WORK DOCS.
file(REMOVE_RECURSE ${WORK})
set(ENV{VX_BUILD_DIR} ${BUILD_DIR})
set(ENV{VX_EXAMPLES_DIR} ${WORK})
execute_process(COMMAND bash ${SCRIPT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run-examples.sh failed (${rc}):\n${out}${errors}")
endif()
message(STATUS "${out}")

string(REGEX MATCHALL "\n  [^\n]* -> [^\n]*" lines "${out}")
list(LENGTH lines count)
if(count LESS 9)
  message(FATAL_ERROR "expected a line per example, got:\n${out}")
endif()
foreach(line IN LISTS lines)
  string(REGEX MATCH " -> (.*)$" _ "${line}")
  if(NOT EXISTS ${WORK}/${CMAKE_MATCH_1})
    message(FATAL_ERROR "'${line}' names no file in ${WORK}")
  endif()
endforeach()
foreach(expected "vxconvert --window-width 400 --window-center 300 gradient-float.tif +-> gradient-float-window.png"
                 "vxconvert --palette web photo-rgb.png +-> photo-rgb-web.png"
                 "vxconvert --palette web --dither ordered gradient-rgb.png +-> gradient-rgb-ordered.png"
                 "vxconvert --palette web --dither diffusion gradient-rgb.png +-> gradient-rgb-diffusion.png")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "no line matching '${expected}' in:\n${out}")
  endif()
endforeach()

# Pictures in docs/ and the outputs they are copies of.
foreach(pair "example-cmyk.png;before-after-cmyk.png" "cmyk-ramps.png;ramps-cmyk-rgb.png"
             "gradient-dither.png;gradient-dither.png")
  list(GET pair 0 picture)
  list(GET pair 1 output)
  file(SHA256 ${DOCS}/${picture} want)
  file(SHA256 ${WORK}/${output} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "docs/${picture} is not what the examples write now; "
      "if the change is meant, copy build/examples/${output} over it")
  endif()
endforeach()
