# Checks that the AVX2 units of the vector shortcuts (and the exact bilateral filter's AVX-512
# unit) define no code another unit could define too. Inline functions and templates (std::vector's, cv::Mat's, ...) are emitted as weak
# symbols in every unit that uses them, and the linker keeps one copy for all: had an AVX2 unit
# one, baseline code could end up calling AVX2 instructions on a processor without AVX2. Only
# names of the units' own namespace (bilateral::avx2, canny::avx2, exactbilateral::avx512), OpenCV's intrinsics in
# cv::hal_AVX2, and data the compiler adds the same to every unit (type descriptions, the
# exception handler's reference) may be weak there.
#
# usage: cmake -DNM=<nm> -P check_avx2_units.cmake OBJECT...
set(failures "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 4 ${last})
  set(object "${CMAKE_ARGV${i}}")
  execute_process(COMMAND "${NM}" -C --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]* [WwVvu] (.*)$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "::avx2::|::avx512::|cv::hal_AVX2::|^typeinfo|^DW\\.ref\\.")
        string(APPEND failures "\n  ${object}: ${name}")
      endif()
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "weak symbols outside the AVX2 units' own names:${failures}")
endif()
math(EXPR count "${CMAKE_ARGC} - 4")
message(STATUS "${count} AVX2 units checked: no code shared with the rest")
