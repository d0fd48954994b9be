# Pictures that code a large plain area in a few bytes, written by Debian
# tools: a 10 x 10 red frame on a 5000 x 5000 GIF page
# (convert -size 10x10 xc:red -page 5000x5000+0+0, 49 bytes) and blank JBIG
# pages of 10000 x 10000 and 4000 x 30000 in one stripe
# (pbmmake -white W H | pbmtojbg -s 100000, 38 and 43 bytes). Each must
# decode: a picture that cannot be had is drawn as its background colour,
# green here, which no sample may show.
#   -DRENDER=program -DDESCRIPTION=plain_areas.json -DWORK=scratch folder
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${RENDER} ${DESCRIPTION} --raw --quiet OUTPUT_FILE ${WORK}/frames.bgra
                ERROR_VARIABLE err RESULT_VARIABLE rc)
file(SIZE ${WORK}/frames.bgra size)
# 3 samples of 96 x 64 pixels, 4 bytes each.
if(NOT rc EQUAL 0 OR NOT size EQUAL 73728)
  message(FATAL_ERROR "raw output: status ${rc}, ${size} bytes, standard error '${err}'")
endif()

# The blue, green, red bytes of pixel (x, y) of sample s.
function(pixel s x y out)
  math(EXPR at "((${s} * 64 + ${y}) * 96 + ${x}) * 4")
  file(READ ${WORK}/frames.bgra hex OFFSET ${at} LIMIT 3 HEX)
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

# sample, x, y, blue-green-red expected
set(checks
    0 0 0 0000ff     # the GIF's frame, red
    0 9 9 0000ff
    0 50 40 0000ff   # the page beyond it: the background, entry 0, red too
    1 0 0 ffffff     # the blank pages, white
    1 95 63 ffffff
    2 48 32 ffffff)
list(LENGTH checks n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 4)
  math(EXPR ix "${i} + 1")
  math(EXPR iy "${i} + 2")
  math(EXPR iw "${i} + 3")
  list(GET checks ${i} s)
  list(GET checks ${ix} x)
  list(GET checks ${iy} y)
  list(GET checks ${iw} want)
  pixel(${s} ${x} ${y} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "sample ${s} pixel (${x}, ${y}): ${got}, not ${want}")
  endif()
endforeach()
