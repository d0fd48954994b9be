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

# A description with no frame to render fails before anything is written
# (not even the output folder), naming the keys that look like frames but
# are not read as frames.
function(expect_no_frame frames what)
  file(WRITE ${WORK}/none.json
       "{\"FrameRate\": 25, \"Width\": 1, \"Height\": 1, \"ImagesSettings\": {${frames}}}")
  file(REMOVE_RECURSE ${WORK}/none)
  render(${WORK}/none.txt ${WORK}/none.json -o ${WORK}/none)
  expect_refusal("${frames}" "the description has no frame to render (${what}")
  if(EXISTS ${WORK}/none)
    message(FATAL_ERROR "${frames}: the output folder was made")
  endif()
endfunction()
expect_no_frame("\"Frame00\": {}, \"Frame+0\": {}"
                "no key \"FrameN\", N decimal without leading zeros; not read as frames: Frame+0, Frame00)")
expect_no_frame("\"FramesCount\": 0, \"Frame0\": {}"
                "\"FramesCount\" is 0; not read as frames: Frame0)")
expect_no_frame("\"FramesCount\": -3, \"Frame0\": {}, \"frame1\": {}"
                "\"FramesCount\" is -3; not read as frames: Frame0, frame1)")
expect_no_frame("\"FramesCount\": 2, \"Frame2\": {}, \"Frame1x\": {}"
                "no key \"Frame0\" to \"Frame1\"; not read as frames: Frame1x, Frame2)")
expect_no_frame("\"Frame0\": {\"Duration\": 0}, \"Frame1\": {\"Duration\": -4}"
                "every frame's \"Duration\" is 0 or less)")

# Two periods of 40 ms: a seek to their end leaves no sample to read, and
# one into the last half period leaves none to write at a constant rate.
file(WRITE ${WORK}/two.json
     "{\"FrameRate\": 25, \"Width\": 1, \"Height\": 1, \"ImagesSettings\": {\"Frame0\": {\"Duration\": 2}}}")
render(${WORK}/two.txt ${WORK}/two.json --checksums --seek 80)
file(SIZE ${WORK}/two.txt size)
expect_refusal("--seek 80" "nothing to render after --seek/--skip: the animation lasts 80.000 ms")
render(${WORK}/two.bgra ${WORK}/two.json --raw --constant-rate --seek 70)
expect_refusal("--constant-rate --seek 70" "the 10.000 ms read round to no whole frame period")
file(SIZE ${WORK}/two.bgra size2)
if(NOT size EQUAL 0 OR NOT size2 EQUAL 0)
  message(FATAL_ERROR "refused runs wrote ${size} and ${size2} bytes")
endif()
