# Runs the layer check on a tiny tree with one file of wrong includes and asserts that it fails naming each
# one, and nothing in the clean files.
#   cmake -DCHECK=<LayerCheck.cmake> -DOUTSIDE=<build>/morv_outside.txt -DQT_INCLUDE=<Qt headers> -P LayerCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${here}/root" "-DLAYERS=${here}/layers.txt" "-DOUTSIDE=${OUTSIDE}"
                        "-DQT_INCLUDE=${QT_INCLUDE}" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "low/Bad.hpp: includes <high/High.hpp> (high/High.hpp) of high, a layer low may not use"
  "low/Bad.hpp: includes \"../high/High.hpp\" (high/High.hpp) of high, a layer low may not use"
  "low/Bad.hpp: includes \"low/../high/High.hpp\" (high/High.hpp) of high, a layer low may not use"
  "low/Bad.hpp: includes <QtWidgets/QWidget> of QtWidgets, an outside library low may not use"
  "low/Bad.hpp: includes <QWidget> of QtWidgets, an outside library low may not use"
  "low/Bad.hpp: includes <libavcodec/avcodec.h> of FFmpeg, an outside library low may not use"
  "low/Bad.hpp: includes \"high/Missing.hpp\" (high/Missing.hpp) of high, a layer low may not use"
  "low/Bad.hpp: includes \"./../high/High.hpp\" (high/High.hpp) of high, a layer low may not use"
  "low/Bad.hpp: includes <QtWidgets/QLabel> of QtWidgets, an outside library low may not use"
  "low/Bad.hpp: includes by \"#include HIGH_HEADER\", not a plain"
  "layer table: nested's folder high/nested lies inside high's folder high")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("layer check" "${result}" "${out}" "\n  [^\n]*(includes|lies inside)" ${expected})
