# kinefold-render at the edges of what it accepts: frame rates the plug-in
# runs at or refuses, and arguments or descriptions that would make it write
# nothing and still succeed.
#   -DRENDER=program -DWORK=scratch folder

# Runs the program; `rc` and `err` set in the caller, standard output to `out`.
macro(render out)
  execute_process(COMMAND ${RENDER} ${ARGN} OUTPUT_FILE ${out} RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
endmacro()

# A failure must be one line on standard error holding `what`.
function(expect_refusal label what)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  string(FIND "${err}" "${what}" at)
  if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "^kinefold-render: " OR at EQUAL -1)
    message(FATAL_ERROR "${label}: status ${rc}, message '${err}' (wanted one line with '${what}')")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# One frame of 100000 periods, 1 x 1 pixels: with --constant-rate a rate the
# plug-in keeps gives exactly 100000 pictures; any other rate is refused
# when the description is read (5000 once gave five pictures a period, 1e9
# a million for one frame, 0.0001 a "File format error").
foreach(rate 999.9 29.97 0.001 1000 5000 1e9 0.0015 1200 0.0001 1e308)
  file(WRITE ${WORK}/rate.json
       "{\"FrameRate\": ${rate}, \"Width\": 1, \"Height\": 1, \"ImagesSettings\": {\"Frame0\": {\"Duration\": 100000}}}")
  render(${WORK}/rate.bgra ${WORK}/rate.json --raw --constant-rate --quiet)
  file(SIZE ${WORK}/rate.bgra size)
  if(rate MATCHES "^(999.9|29.97|0.001|1000)$")
    if(NOT rc EQUAL 0 OR NOT size EQUAL 400000)
      message(FATAL_ERROR "FrameRate ${rate}: status ${rc}, ${size} bytes, not 100000 pictures: ${err}")
    endif()
  else()
    expect_refusal("FrameRate ${rate}" "from 0.001 to 1000")
    # Past 2^63 thousandths the plug-in's ratio is no rate at all (it once
    # read "would run at -1000 frames per second").
    if(rate STREQUAL "1e308" AND NOT err MATCHES "beyond what the plug-in can represent")
      message(FATAL_ERROR "FrameRate 1e308: '${err}'")
    endif()
    if(NOT size EQUAL 0)
      message(FATAL_ERROR "FrameRate ${rate}: refused after writing ${size} bytes")
    endif()
  endif()
endforeach()

# Nothing to write is an error, not a success.
file(WRITE ${WORK}/frame.json
     "{\"FrameRate\": 25, \"Width\": 1, \"Height\": 1, \"ImagesSettings\": {\"Frame0\": {}}}")
# (called directly: an empty argument would not survive a macro's arguments)
execute_process(COMMAND ${RENDER} ${WORK}/frame.json -o "" RESULT_VARIABLE rc ERROR_VARIABLE err
                OUTPUT_QUIET)
expect_refusal("-o ''" "-o needs a folder name")
file(WRITE ${WORK}/number.json
     "{\"FrameRate\": 25, \"Width\": 1, \"Height\": 1, \"ImagesSettings\": {\"Frame0\": 5}}")
render(${WORK}/out.txt ${WORK}/number.json --checksums)
expect_refusal("\"Frame0\": 5" "ImagesSettings.Frame0 must be an object")
