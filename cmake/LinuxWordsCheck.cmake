cmake_minimum_required(VERSION 3.25)
# Fails on any text literal in our sources that speaks of Mac things a Linux user does not have: key symbols,
# Finder, the Keychain, "Mac" itself. Texts go through QStringLiteral, so that is what it reads.
#   cmake -DROOT=<source folder> -P LinuxWordsCheck.cmake
file(GLOB_RECURSE sources "${ROOT}/*.cpp" "${ROOT}/*.hpp")
set(words "⌘|⌥|⇧|Finder|[^A-Za-z]Macs?[^A-Za-z]|^Macs?[^A-Za-z]|macOS|Keychain|キーチェーン|钥匙串|鑰匙圈|访达|この Mac")
# Not shown to anyone: the web service tells its clients apart by the platform their User-Agent names, and it
# knows this one by " macOS".
set(allowed "account/MacAPIClient.cpp: \" macOS\"")
set(findings "")
foreach(file IN LISTS sources)
  file(STRINGS "${file}" lines ENCODING UTF-8 REGEX "QStringLiteral\\(\"")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "QStringLiteral\\(\"([^\"\\\\]|\\\\.)*\"" literals "${line}")
    foreach(literal IN LISTS literals)
      string(REGEX REPLACE "^QStringLiteral\\(\"(.*)\"$" "\\1" text "${literal}")
      if(text MATCHES "(${words})")
        file(RELATIVE_PATH rel "${ROOT}" "${file}")
        if(NOT "${rel}: \"${text}\"" IN_LIST allowed)
          string(APPEND findings "\n  ${rel}: \"${text}\"")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(findings)
  message(FATAL_ERROR "Texts with Mac words (write them as DESIGN.md's platform words say):${findings}")
endif()
message(STATUS "no text speaks of Mac things")
