# Drives kinefold-render (which loads the module as the host does) on the
# end-to-end description and checks what it writes.
#   -DRENDER=program -DDESCRIPTION=json -DMODE=checksums|png|raw|bad|example|cpuinfo|quiet_codecs
#   [-DEXPECTED=file] [-DARGS=a,b] [-DWORK=scratch folder]
#   [-DFRAMES=samples -DFRAME_WIDTH=pixels -DFRAME_HEIGHT=pixels (quiet_codecs)]
#   [-DREADER=kf-picture-checksums] [-DREFERENCE=picture the example's third frame must match]
# The PNG and raw pictures are read back by kf-picture-checksums (libpng,
# none of kinefold-render's code) and must give the frames' checksums.
string(REPLACE "," ";" ARGS "${ARGS}")

# The checksum column of an expected checksums file, as a list.
function(expected_checksums file out)
  file(STRINGS ${file} lines)
  set(sums)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" sum "${line}")
    list(APPEND sums ${sum})
  endforeach()
  set(${out} "${sums}" PARENT_SCOPE)
endfunction()

# Runs the reader with the given arguments; its lines as a list.
function(read_back out)
  execute_process(COMMAND ${READER} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "reading back failed (${rc}): ${err}")
  endif()
  string(STRIP "${text}" text)
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
if(MODE STREQUAL "checksums")
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} --checksums --quiet ${ARGS}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kinefold-render failed (${rc}): ${err}")
  endif()
  file(READ ${EXPECTED} expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "per-frame checksums differ\nexpected:\n${expected}\ngot:\n${out}")
  endif()
elseif(MODE STREQUAL "png")
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} -o ${WORK} RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kinefold-render failed (${rc}): ${err}")
  endif()
  if(NOT err MATCHES "13 frames, 1080.000 ms of animation")
    message(FATAL_ERROR "unexpected summary: ${err}")
  endif()
  file(GLOB frames ${WORK}/frame-*.png)
  list(LENGTH frames count)
  if(NOT count EQUAL 13 OR NOT EXISTS ${WORK}/frame-000012.png)
    message(FATAL_ERROR "expected frame-000000.png to frame-000012.png, got ${count} files")
  endif()
  # Every pixel, in RGBA order and top row first, as the frame it stands for.
  list(SORT frames)
  read_back(got ${frames})
  expected_checksums(${EXPECTED} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the PNG files' pixels differ from the frames\nexpected: ${want}\ngot:      ${got}")
  endif()
elseif(MODE STREQUAL "raw")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} --raw --quiet OUTPUT_FILE ${WORK}/frames.bgra
                  RESULT_VARIABLE rc)
  file(SIZE ${WORK}/frames.bgra size)
  # 13 samples of 40 x 30 pixels, 4 bytes each.
  if(NOT rc EQUAL 0 OR NOT size EQUAL 62400)
    message(FATAL_ERROR "raw output: status ${rc}, ${size} bytes")
  endif()
  read_back(got --raw 40 30 ${WORK}/frames.bgra)
  expected_checksums(${EXPECTED} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the raw pictures differ from the frames\nexpected: ${want}\ngot:      ${got}")
  endif()
elseif(MODE STREQUAL "quiet_codecs")
  # Pictures whose decode meets something odd (fill bytes before a marker, an
  # end of image before any scan): standard output carries the frames alone,
  # and --quiet leaves standard error empty.
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} --checksums --quiet
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "--checksums: status ${rc}, standard error '${err}'")
  endif()
  string(REGEX MATCHALL "[^\n]*\n" lines "${out}")
  string(REGEX REPLACE "[^\n]" "" ends "${out}")
  string(LENGTH "${ends}" count)
  set(sums)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9]+ [0-9]+\\.[0-9]+ [0-9]+\\.[0-9]+ ([0-9a-f]+)\n$")
      message(FATAL_ERROR "--checksums wrote a line that is not a frame's: '${line}'\nall of it:\n${out}")
    endif()
    list(APPEND sums ${CMAKE_MATCH_1})
  endforeach()
  list(LENGTH lines listed)
  if(NOT count EQUAL FRAMES OR NOT listed EQUAL FRAMES)
    message(FATAL_ERROR "--checksums: ${count} lines, not ${FRAMES}:\n${out}")
  endif()
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} --raw --quiet OUTPUT_FILE ${WORK}/frames.bgra
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(SIZE ${WORK}/frames.bgra size)
  math(EXPR want_size "${FRAMES} * ${FRAME_WIDTH} * ${FRAME_HEIGHT} * 4")
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT size EQUAL want_size)
    message(FATAL_ERROR "--raw: status ${rc}, ${size} bytes (not ${want_size}), standard error '${err}'")
  endif()
  read_back(got --raw ${FRAME_WIDTH} ${FRAME_HEIGHT} ${WORK}/frames.bgra)
  if(NOT got STREQUAL sums)
    message(FATAL_ERROR "the raw pictures differ from the frames\nexpected: ${sums}\ngot:      ${got}")
  endif()
elseif(MODE STREQUAL "example")
  # The bundled example, rendered quietly: nothing on standard error, and its
  # third frame is the picture the README shows.
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${RENDER} ${DESCRIPTION} -o ${WORK} --quiet RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "kinefold-render --quiet: status ${rc}, standard error '${err}'")
  endif()
  read_back(got ${WORK}/frame-000002.png)
  read_back(want ${REFERENCE})
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "frame-000002.png differs from ${REFERENCE}")
  endif()
elseif(MODE STREQUAL "cpuinfo")
  execute_process(COMMAND ${RENDER} --cpu-info RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "processor vendor +[^\n]+\n" OR
     NOT out MATCHES "level chosen +([0-5]) \\(")
    message(FATAL_ERROR "--cpu-info: status ${rc}, output '${out}', errors '${err}'")
  endif()
  # With the machine's levels named (scripts/test.sh), the chosen one is the top.
  if(DEFINED ENV{KF_REQUIRE_LEVELS} AND "$ENV{KF_REQUIRE_LEVELS}" MATCHES "^0-([0-5])$")
    set(top ${CMAKE_MATCH_1})
    string(REGEX MATCH "level chosen +([0-5])" chosen "${out}")
    if(NOT CMAKE_MATCH_1 STREQUAL top)
      message(FATAL_ERROR "--cpu-info chose level ${CMAKE_MATCH_1}, this machine runs 0-${top}")
    endif()
  endif()
elseif(MODE STREQUAL "bad")
  get_filename_component(here ${DESCRIPTION} DIRECTORY)
  foreach(case "missing.json" "--seek;oops" "${here}/bad_container.json"
               "${DESCRIPTION};--module;${here}/no-such-module.so")
    execute_process(COMMAND ${RENDER} ${case} RESULT_VARIABLE rc ERROR_VARIABLE err
                    OUTPUT_QUIET)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "^kinefold-render: ")
      message(FATAL_ERROR "'${case}': status ${rc}, message '${err}'")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
