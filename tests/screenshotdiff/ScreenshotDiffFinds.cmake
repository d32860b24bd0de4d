# Runs the screenshot comparison on two planted folders and asserts that it fails naming each difference and
# nothing more: a picture written with other bytes but the same pixels passes, three changed pixels (one only
# in its alpha) are counted, a picture of another size and the pictures in one folder only are named. A folder
# compared with itself passes.
#   cmake -DDIFF=<screenshot_diff> -P ScreenshotDiffFinds.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${DIFF}" "${here}/a" "${here}/b" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "missing in ${here}/b: only-here.png"
  "extra in ${here}/b: only-there.png"
  "differs: resized.png (size 8x6 against 6x8)"
  "differs: three-pixels.png (3 pixels)")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("screenshot comparison" "${result}" "${out}" "(missing in|extra in|differs:|unreadable:) [^\n]*" ${expected})
if(NOT out MATCHES "\n3 compared, 4 differences\n$")
  message(FATAL_ERROR "the screenshot comparison summed up wrongly:\n${out}")
endif()

execute_process(COMMAND "${DIFF}" "${here}/a" "${here}/a" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "4 compared, 0 differences\n")
  message(FATAL_ERROR "the screenshot comparison failed a folder against itself (${result}):\n${out}")
endif()
