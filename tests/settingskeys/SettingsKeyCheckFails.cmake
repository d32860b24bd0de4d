# Runs the settings-key check on a tiny tree where two keys are retyped and asserts that it fails naming each,
# and neither a key quoted only in comments nor one typed once beside a "//" inside a literal.
#   cmake -DCHECK=<SettingsKeyCheck.cmake> -P SettingsKeyCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${here}/root" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "the settings key \"morv.test.flag\" is typed 2 times: high/Reader.cpp(1) low/Store.hpp(1)"
  "the settings key \"plain_key\" is typed 2 times: high/Reader.cpp(1) low/Store.hpp(1)")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("settings-key check" "${result}" "${out}" "the settings key [^\n]*" ${expected})
