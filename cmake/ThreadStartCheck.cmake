cmake_minimum_required(VERSION 3.25)
# Fails on any thread or pool of ours started outside platform/WorkPools, the one place the quit knows: a
# std::thread, std::jthread, std::async, QtConcurrent call, QThreadPool, QThread made, or pthread_create anywhere
# else; and on startQuitThread outside the quit's own machinery. The only others are the ones joined before the
# function that starts them returns, listed below by file, kind and the name they are held by.
#   cmake -DROOT=<source folder> [-DJOINED=<entries, each "file: kind name", apart by |>] -P ThreadStartCheck.cmake
if(DEFINED JOINED)
  string(REPLACE "|" ";" JOINED "${JOINED}")
else()
  set(JOINED
    # The source's digest, read beside the encode: the future is waited for as the conversion's scope ends.
    "converter/FileConversion.cpp: std::async digesting"
    # The gain map encoded beside the picture: taken before the encode returns.
    "imageio/GainMapImage.cpp: std::async secondaryJob"
    "imageio/GainMapImage.cpp: std::async gainJob"
    # The reduction beside a decoder: its RowSink lives within the one decode that makes it.
    "imageio/ImageSource.cpp: std::thread thread"
    # The written file decoded back beside the write: joined as the write returns.
    "writer/HDRGainMapWriter.cpp: std::async decoded")
endif()
set(place "platform/WorkPools.hpp" "platform/WorkPools.cpp")
set(quitsOwn "startup/ProgramEnd.cpp")

set(id "[A-Za-z_][A-Za-z0-9_]*")
set(before "(^|[^A-Za-z0-9_:])")
set(after "([^A-Za-z0-9_:]|$)")
# What starts a thread, by kind.
set(kinds "std::thread" "std::jthread" "std::async" "QtConcurrent" "QThreadPool" "QThread" "pthread_create" "startQuitThread")
set(pattern_std::thread "${before}std::thread${after}")
set(pattern_std::jthread "${before}std::jthread${after}")
set(pattern_std::async "${before}std::async${after}")
set(pattern_QtConcurrent "${before}QtConcurrent::${id}")
set(pattern_QThreadPool "${before}QThreadPool${after}")
set(pattern_QThread "new[ \t]+QThread${after}|QThread::create${after}|public[ \t]+QThread${after}|${before}QThread[ \t]+${id}[ \t]*[<({=]")
set(pattern_pthread_create "${before}pthread_create${after}")
set(pattern_startQuitThread "${before}startQuitThread${after}")

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h")
list(SORT sources)
set(findings "")
set(used "")
foreach(rel IN LISTS sources)
  if(rel IN_LIST place)
    continue()
  endif()
  file(READ "${ROOT}/${rel}" text)
  # One list element a line: what CMake would read as list syntax is set aside first.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\\\n" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Texts and comments start nothing.
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    string(REGEX REPLACE "^[ \t]*\\*.*$" "" code "${code}")
    foreach(kind IN LISTS kinds)
      if(NOT code MATCHES "${pattern_${kind}}")
        continue()
      endif()
      if(kind STREQUAL "startQuitThread" AND rel IN_LIST quitsOwn)
        continue()
      endif()
      # The name it is held by: what it is assigned to, or the variable it is made as.
      set(name "")
      if(code MATCHES "(${id})[ \t]*=[ \t]*[^=]*${kind}")
        set(name "${CMAKE_MATCH_1}")
      elseif(code MATCHES "${kind}[ \t]+(${id})")
        set(name "${CMAKE_MATCH_1}")
      endif()
      set(entry "${rel}: ${kind} ${name}")
      if(entry IN_LIST JOINED)
        list(APPEND used "${entry}")
      else()
        string(APPEND findings "\n  ${rel}:${number}: ${kind} ${name}")
      endif()
    endforeach()
  endforeach()
endforeach()
set(stale "")
foreach(entry IN LISTS JOINED)
  if(NOT entry IN_LIST used)
    string(APPEND stale "\n  ${entry}")
  endif()
endforeach()
if(findings OR stale)
  set(message "")
  if(findings)
    string(APPEND message "Threads or pools started outside platform/WorkPools, which the quit doesn't know (start them "
                          "through it, or list one joined before its function returns in cmake/ThreadStartCheck.cmake):${findings}")
  endif()
  if(stale)
    string(APPEND message "\nListed as joined where started, but not found:${stale}")
  endif()
  message(FATAL_ERROR "${message}")
endif()
message(STATUS "every thread and pool starts through platform/WorkPools")
