# Checks of kinefold-render's own behaviour on the end-to-end description.
#   -DRENDER=program -DDESCRIPTION=json -DMODE=write_error|file_size_limit|constant_rate
#   [-DWORK=scratch folder] [-DFFMPEG=program -DFFPROBE=program]
if(MODE STREQUAL "write_error")
  # A full disk (/dev/full) must fail each output with one line.
  foreach(output "--checksums" "--raw")
    execute_process(COMMAND ${RENDER} ${DESCRIPTION} ${output} --quiet OUTPUT_FILE /dev/full
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "^kinefold-render: cannot write")
      message(FATAL_ERROR "${output} to a full disk: status ${rc}, message '${err}'")
    endif()
  endforeach()
elseif(MODE STREQUAL "file_size_limit")
  # Under a file-size limit of 512 bytes (less than the first picture) a
  # write must fail like one to a full disk: status 1 rather than death by
  # SIGXFSZ, one line, and no partial picture left behind.
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(limited sh -c "ulimit -f 1 && exec \"$0\" \"$@\"" ${RENDER} ${DESCRIPTION} --quiet)
  function(expect_write_failure label what)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(NOT rc EQUAL 1 OR NOT count EQUAL 1 OR NOT err MATCHES "^kinefold-render: cannot write ${what}")
      message(FATAL_ERROR "${label} under ulimit -f 1: status ${rc}, message '${err}'")
    endif()
  endfunction()
  execute_process(COMMAND ${limited} -o ${WORK}/png RESULT_VARIABLE rc ERROR_VARIABLE err)
  expect_write_failure("-o" "${WORK}/png/frame-000000.png")
  file(GLOB left ${WORK}/png/*)
  if(left)
    message(FATAL_ERROR "-o under ulimit -f 1 left ${left}")
  endif()
  # A raw stream into a file: standard output is the caller's file, cut at
  # the limit and left to the caller.
  execute_process(COMMAND ${limited} --raw OUTPUT_FILE ${WORK}/frames.bgra RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  expect_write_failure("--raw" "to standard output")
elseif(MODE STREQUAL "constant_rate")
  # 1080 ms at 25 frames per second: 27 pictures of 40 x 30, one per period,
  # though the module hands out 13 samples of different lengths.
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} --raw --constant-rate --quiet
                  OUTPUT_FILE ${WORK}/frames.bgra RESULT_VARIABLE rc)
  file(SIZE ${WORK}/frames.bgra size)
  if(NOT rc EQUAL 0 OR NOT size EQUAL 129600)
    message(FATAL_ERROR "constant-rate raw output: status ${rc}, ${size} bytes, not 27 frames")
  endif()
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} -o ${WORK}/png --constant-rate --quiet
                  RESULT_VARIABLE rc)
  file(GLOB pngs ${WORK}/png/frame-*.png)
  list(LENGTH pngs count)
  if(NOT rc EQUAL 0 OR NOT count EQUAL 27)
    message(FATAL_ERROR "constant-rate PNG output: status ${rc}, ${count} files, not 27")
  endif()
  # The README's recipe: the video lasts as long as the animation.
  if(FFMPEG AND FFPROBE)
    execute_process(COMMAND ${FFMPEG} -v error -y -f rawvideo -pix_fmt bgra -s 40x30 -r 25
                            -i ${WORK}/frames.bgra -c:v ffv1 ${WORK}/out.mkv RESULT_VARIABLE rc)
    execute_process(COMMAND ${FFPROBE} -v error -show_entries format=duration -of csv=p=0
                            ${WORK}/out.mkv OUTPUT_VARIABLE duration RESULT_VARIABLE rc2)
    string(STRIP "${duration}" duration)
    if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT duration MATCHES "^1\\.080")
      message(FATAL_ERROR "the encoded video lasts '${duration}' s, not 1.080 (${rc}, ${rc2})")
    endif()
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
