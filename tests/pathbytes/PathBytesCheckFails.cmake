# Runs the path-bytes check on a planted file: it must fail, naming each planted use and a covered file that is
# missing, and nothing it may pass (a path's own text functions, a text that isn't a path, a comment).
#   cmake -DCHECK=<PathBytesCheck.cmake> -P PathBytesCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${here}/root" "-DFILES=ways/Planted.cpp,ways/Gone.cpp" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "ways/Planted.cpp:3: QFileInfo: QFileInfo"
  "ways/Planted.cpp:4: QDirIterator: QDirIterator"
  "ways/Planted.cpp:5: a QDir on a path: QDir("
  "ways/Planted.cpp:5: a QDir listing: entryInfoList("
  "ways/Planted.cpp:6: a QFile by name: QFile file(p"
  "ways/Planted.cpp:7: a QFile by name: QFile::encodeName("
  "ways/Planted.cpp:8: a URL's lossy path: toLocalFile("
  "ways/Planted.cpp:9: the locale's text: fromLocal8Bit(argv"
  "ways/Planted.cpp:10: a path as text: path.toStdString("
  "ways/Planted.cpp:11: a path as text: folder).toUtf8("
  "ways/Planted.cpp:12: a path from text: fromUtf8(folderBytes"
  "ways/Gone.cpp is not there")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("path-bytes check" "${result}" "${out}" "ways/[A-Za-z]+[.]cpp[: ][^\n]*" ${expected})
