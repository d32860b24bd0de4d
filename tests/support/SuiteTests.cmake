# Lists a test program's suites after it is built and writes one CTest entry per suite, "<program>/<Suite>",
# which runs the suite's cases in one process. A process per case spent as long starting the program (its
# shared libraries, the application object) as running the case.
#
# A case that may skip (it needs root, a capability, a desktop service) gets an entry of its own,
# "<program>/<Suite>.<Case>", so that CTest shows it skipped while the rest of its suite shows passed. A run in
# which a case skipped and none failed ends with kSkipExitCode (support/TestMain.cpp), which CTest shows as
# skipped, never as passed.
#
# The entries of the cases whose outcome depends on who runs them carry the label USER_LABEL: a case named
# Suite.Case gets an entry of its own, and a suite named alone labels its entry and its cases' own entries.
#
# -DPROGRAM=<test program> -DFILTER=<gtest negative patterns, may be empty> -DOUT=<file to write>
# -DWORKING_DIRECTORY=<where the cases run> -DENVIRONMENT=<;-list> -DTIMEOUT=<seconds>
# -DMAY_SKIP=<':'-list of Suite.Case names, may be empty>
# -DUSER_DEPENDENT=<':'-list of Suite or Suite.Case names, may be empty> -DUSER_LABEL=<label>
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
if(NOT PROGRAM OR NOT OUT)
  message(FATAL_ERROR "SuiteTests.cmake needs PROGRAM and OUT")
endif()
set(skip_exit_code 77)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=*-${FILTER}"
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                TIMEOUT 60 RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors)
if(NOT listed EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} could not list its tests (${listed}):\n${listing}${listing_errors}")
endif()

get_filename_component(program_name "${PROGRAM}" NAME)
# The variables arrive as one argument, their separators escaped.
string(REPLACE "\\;" ";" environment "${ENVIRONMENT}")
string(REPLACE ":" ";" may_skip "${MAY_SKIP}")
string(REPLACE ":" ";" user_dependent "${USER_DEPENDENT}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suites 0)
set(found_may_skip "")
set(found_user_dependent "")

# One entry running the cases `gtest_filter` names; `labelled`: whether it carries USER_LABEL.
function(add_entry name gtest_filter labelled)
  set(entry "add_test([=[${name}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${gtest_filter}]==])\n")
  string(APPEND entry "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
                      " TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE ${skip_exit_code}")
  if(labelled)
    string(APPEND entry " LABELS [==[${USER_LABEL}]==]")
  endif()
  if(environment)
    # One argument, a list: the property takes the variables apart at the semicolons.
    string(APPEND entry " ENVIRONMENT [==[${environment}]==]")
  endif()
  string(APPEND entry ")\n")
  set(script "${script}${entry}" PARENT_SCOPE)
endfunction()

# The entries of the suite whose cases were listed last: the cases that may skip one by one, the others together.
macro(finish_suite)
  if(suite)
    set(own "")
    set(together 0)
    set(whole_suite_labelled FALSE)
    if(suite IN_LIST user_dependent)
      set(whole_suite_labelled TRUE)
      list(APPEND found_user_dependent "${suite}")
    endif()
    foreach(case IN LISTS cases)
      if("${suite}.${case}" IN_LIST may_skip OR "${suite}.${case}" IN_LIST user_dependent)
        list(APPEND own "${suite}.${case}")
      else()
        math(EXPR together "${together} + 1")
      endif()
    endforeach()
    if(together GREATER 0)
      set(gtest_filter "${suite}.*")
      set(negative "${FILTER}")
      foreach(name IN LISTS own)
        string(APPEND negative ":${name}")
      endforeach()
      string(REGEX REPLACE "^:" "" negative "${negative}")
      if(negative)
        string(APPEND gtest_filter "-${negative}")
      endif()
      add_entry("${program_name}/${suite}" "${gtest_filter}" ${whole_suite_labelled})
    endif()
    foreach(name IN LISTS own)
      set(labelled ${whole_suite_labelled})
      if(name IN_LIST user_dependent)
        set(labelled TRUE)
      endif()
      add_entry("${program_name}/${name}" "${name}" ${labelled})
    endforeach()
    list(APPEND found_may_skip ${own})
    list(APPEND found_user_dependent ${own})
    math(EXPR suites "${suites} + 1")
  endif()
endmacro()

set(suite "")
set(cases "")
foreach(line IN LISTS lines)
  # A suite line is flush left and ends with its dot ("Suite."), a typed suite's with a comment after it; its
  # cases follow, indented, a parameterized one's with a comment after it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(next_suite "${CMAKE_MATCH_1}")
    finish_suite()
    set(suite "${next_suite}")
    set(cases "")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
    list(APPEND cases "${CMAKE_MATCH_1}")
  endif()
endforeach()
finish_suite()
if(suites EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} listed no test suites:\n${listing}")
endif()
# A name that no longer lists (renamed, removed) leaves its case in its suite's entry, which then shows as
# skipped whole when the case skips.
foreach(name IN LISTS may_skip)
  if(NOT name IN_LIST found_may_skip)
    message(WARNING "${program_name}: MAY_SKIP names ${name}, which the program does not list")
  endif()
endforeach()
# Such a case would drop out of the runs as another user unseen.
foreach(name IN LISTS user_dependent)
  if(NOT name IN_LIST found_user_dependent)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${program_name}: USER_DEPENDENT names ${name}, which the program does not list")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
