# Checks that every settings key (and any other key literal) is typed once in the sources: one declaration,
# which every reader and writer names.
#   cmake -DROOT=<source>/MORVHEICConverter -P SettingsKeyCheck.cmake
# A settings key is a string literal that initialises a name ending in "Key"/"key", is the first argument of a
# user-defaults call (boolValue, setBool, …, or remove/contains on a "defaults" store), or is one of our own
# dotted "morv.…" names. Comments are taken out first, so a key quoted in a comment counts for nothing. Fails
# naming each key whose literal appears more than once, and where.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h")
list(SORT sources)

set(wrap "(QStringLiteral\\(|QString::fromLatin1\\(|QLatin1String\\(|QLatin1StringView\\()?")
set(key_patterns
  "[A-Za-z0-9_]*[Kk]ey[A-Za-z0-9_]*(@lb@@rb@)?[ \t\n]*=[ \t\n]*${wrap}\"[^\"\n]*\""
  "(boolValue|doubleValue|integerValue|stringValue|dataValue|setBool|setDouble|setInteger|setString|setData)\\([ \t\n]*${wrap}\"[^\"\n]*\""
  "[Dd]efaults_?(\\.|->)(remove|contains|kind)\\([ \t\n]*${wrap}\"[^\"\n]*\""
  "\"morv\\.[A-Za-z0-9_]+\\.[A-Za-z0-9_.]+\"")

set(keys)
foreach(rel IN LISTS sources)
  file(READ "${ROOT}/${rel}" text)
  # Escapes and quote characters first, so that every remaining '"' opens or closes a string literal; then the
  # comments, matched together with the literals so that a "//" inside a literal stays.
  # The characters CMake's lists treat specially stand in as words.
  string(REPLACE "\\\\" "@bs@" text "${text}")
  string(REPLACE "\\\"" "@q@" text "${text}")
  string(REPLACE "'\"'" "'@q@'" text "${text}")
  string(REPLACE ";" "@semi@" text "${text}")
  string(REPLACE "[" "@lb@" text "${text}")
  string(REPLACE "]" "@rb@" text "${text}")
  string(REGEX MATCHALL "\"[^\"\n]*\"|//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|[^\"/]+|/|\"" tokens "${text}")
  set(text "")
  foreach(token IN LISTS tokens)
    if(NOT token MATCHES "^/[/*]")
      string(APPEND text "${token}")
    endif()
  endforeach()
  set(code_${rel} "${text}")
  foreach(pattern IN LISTS key_patterns)
    string(REGEX MATCHALL "${pattern}" found "${text}")
    foreach(f IN LISTS found)
      string(REGEX MATCH "\"[^\"\n]*\"$" literal "${f}")
      if(NOT literal STREQUAL "\"\"")
        list(APPEND keys "${literal}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES keys)
list(SORT keys)

set(errors "")
foreach(key IN LISTS keys)
  set(places "")
  set(total 0)
  foreach(rel IN LISTS sources)
    set(rest "${code_${rel}}")
    set(n 0)
    string(FIND "${rest}" "${key}" at)
    while(NOT at EQUAL -1)
      math(EXPR n "${n} + 1")
      string(LENGTH "${key}" len)
      math(EXPR at "${at} + ${len}")
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(FIND "${rest}" "${key}" at)
    endwhile()
    if(n GREATER 0)
      math(EXPR total "${total} + ${n}")
      string(APPEND places " ${rel}(${n})")
    endif()
  endforeach()
  if(total GREATER 1)
    string(APPEND errors "  the settings key ${key} is typed ${total} times:${places}\n")
  endif()
endforeach()

list(LENGTH keys count)
if(errors)
  message(FATAL_ERROR "Settings keys typed more than once (declare each once, in the layer that owns it):\n${errors}")
endif()
message(STATUS "settings keys: each of ${count} typed once")
