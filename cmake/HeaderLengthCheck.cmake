# Checks that the headers of the objects that hold many concerns stay a map of them: each header named has fewer
# than LIMIT lines, so that what grows in one goes into an object of its own beside the others.
#   cmake -DROOT=<source>/MORVHEICConverter -DHEADERS=<path>[,<path>…] -DLIMIT=<lines> -P HeaderLengthCheck.cmake
# Lines are counted as wc -l counts them, blank ones included. Fails naming each header at or over the limit, and
# any that isn't there (a header renamed must be renamed here too).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" headers "${HEADERS}")
set(findings "")
foreach(rel IN LISTS headers)
  if(NOT EXISTS "${ROOT}/${rel}")
    string(APPEND findings "${rel} is not there to be measured\n")
    continue()
  endif()
  file(READ "${ROOT}/${rel}" text)
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines lines)
  if(NOT lines LESS LIMIT)
    string(APPEND findings "${rel} has ${lines} lines, at most ${LIMIT} - 1 allowed: carve a concern into an object of its own\n")
  endif()
endforeach()
if(findings)
  message(FATAL_ERROR "${findings}")
endif()
message(STATUS "every header is under ${LIMIT} lines")
