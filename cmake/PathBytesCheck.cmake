cmake_minimum_required(VERSION 3.25)
# Fails where a file that carries a user's paths (the ways in: the command line, the hand-over, drops, the
# darkroom's import, the watched and output folders, their bookmarks and records, our own chooser and its last
# folder) reaches for a Qt file class or a text conversion of a path: each takes the name as UTF-8 and makes a byte
# that isn't text U+FFFD, which is another file's name. Those paths go through platform/PathCodec instead.
#   cmake -DROOT=<source folder> -DFILES=<path>[,<path>…] -P PathBytesCheck.cmake
# Each file is read without its // comments and texts; a file named that isn't there fails the check too.
string(REPLACE "," ";" files "${FILES}")
set(names "[A-Za-z0-9_]*([Pp]ath|[Ff]older|[Ff]ile|[Nn]ame|[Pp]lace|[Kk]ey|[Rr]oot|[Uu]rl|[Dd]ir)s?[A-Za-z0-9_]*")
set(rules
  "QFileInfo" "QFileInfo[A-Za-z]*"
  "QDirIterator" "QDirIterator"
  "a QDir on a path" "QDir[ ]*[(]|QDir[ ]+[a-z][A-Za-z0-9_]*[({]|QDir::(current|home|temp)?[Pp]ath[(][^)]"
  "a QDir listing" "entry(Info)?List[(]"
  "a QFile by name" "QFile[ ]+[a-z][A-Za-z0-9_]*[({][^)}]|QFile::(exists|remove|rename|copy|link|encodeName|decodeName|permissions|resize)[(]|QSaveFile"
  "a URL's lossy path" "toLocalFile[(]|fromLocalFile[(]"
  "the locale's text" "fromLocal8Bit[(](argv|${names})|${names}[)]*[.]toLocal8Bit[(]"
  "a path as text" "${names}[)]*[.](toStdString|toUtf8|toLatin1)[(]"
  "a path from text" "fromUtf8[(][^)]*${names}")
list(LENGTH rules count)
math(EXPR last "${count} - 1")
set(findings "")
foreach(rel IN LISTS files)
  if(NOT EXISTS "${ROOT}/${rel}")
    string(APPEND findings "\n  ${rel} is not there to be read (a file renamed is renamed here too)")
    continue()
  endif()
  file(STRINGS "${ROOT}/${rel}" lines ENCODING UTF-8)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Texts and comments name no file: literals are emptied first, so a "//" inside one ("file://") stays.
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET rules ${i} what)
      list(GET rules ${j} pattern)
      if(code MATCHES "(${pattern})")
        string(APPEND findings "\n  ${rel}:${number}: ${what}: ${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(findings)
  message(FATAL_ERROR "A user's path taken through Qt's text or file classes (use platform/PathCodec):${findings}")
endif()
message(STATUS "every user's path goes by its bytes")
