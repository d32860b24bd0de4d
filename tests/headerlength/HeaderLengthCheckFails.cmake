# Runs the header-length check on headers planted in WORK: one of LIMIT lines and one missing must be named; one
# a line shorter, blank lines and all, passes.
#   cmake -DCHECK=<HeaderLengthCheck.cmake> -DWORK=<folder> -P HeaderLengthCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
file(REMOVE_RECURSE "${WORK}")
set(long "")
foreach(i RANGE 1 10)
  string(APPEND long "// line\n\n\n\n\n")
endforeach()
file(WRITE "${WORK}/long.hpp" "${long}")
string(REGEX REPLACE "\n$" "" short "${long}")
file(WRITE "${WORK}/short.hpp" "${short}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${WORK}" "-DHEADERS=short.hpp,long.hpp,gone.hpp" -DLIMIT=50 -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected "long.hpp has 50 lines" "gone.hpp is not there")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("header-length check" "${result}" "${out}" "[a-z]+[.]hpp (has|is) [^\n]*" ${expected})
