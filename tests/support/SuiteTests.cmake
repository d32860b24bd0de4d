# Lists a test program's suites after it is built and writes one CTest entry per suite, "<program>/<Suite>",
# which runs the suite's cases in one process. A process per case spent as long starting the program (its
# shared libraries, the application object) as running the case.
#
# -DPROGRAM=<test program> -DFILTER=<gtest negative patterns, may be empty> -DOUT=<file to write>
# -DWORKING_DIRECTORY=<where the cases run> -DENVIRONMENT=<;-list> -DTIMEOUT=<seconds>
if(NOT PROGRAM OR NOT OUT)
  message(FATAL_ERROR "SuiteTests.cmake needs PROGRAM and OUT")
endif()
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
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suites 0)
foreach(line IN LISTS lines)
  # A suite line is flush left and ends with its dot ("Suite."), a typed suite's with a comment after it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${program_name}/${suite}")
    set(gtest_filter "${suite}.*")
    if(FILTER)
      string(APPEND gtest_filter "-${FILTER}")
    endif()
    string(APPEND script "add_test([=[${name}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${gtest_filter}]==])\n")
    string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
                         " TIMEOUT ${TIMEOUT}")
    if(environment)
      # One argument, a list: the property takes the variables apart at the semicolons.
      string(APPEND script " ENVIRONMENT [==[${environment}]==]")
    endif()
    string(APPEND script ")\n")
    math(EXPR suites "${suites} + 1")
  endif()
endforeach()
if(suites EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} listed no test suites:\n${listing}")
endif()
file(WRITE "${OUT}" "${script}")
