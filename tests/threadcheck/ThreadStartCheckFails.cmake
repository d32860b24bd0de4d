# Runs the thread-start check on a tiny tree with every way of starting a thread outside the one place and asserts
# that it fails naming each, and nothing in the lines that start none, the place itself or the listed join; an entry
# of the list that names nothing is reported too.
#   cmake -DCHECK=<ThreadStartCheck.cmake> -P ThreadStartCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${here}/root"
                        "-DJOINED=low/Starts.cpp: std::async joined|low/Gone.cpp: std::thread gone" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "low/Starts.cpp:10: QThread"
  "low/Starts.cpp:13: std::thread"
  "low/Starts.cpp:14: std::thread worker"
  "low/Starts.cpp:15: std::jthread waits"
  "low/Starts.cpp:16: std::async later"
  "low/Starts.cpp:17: QtConcurrent"
  "low/Starts.cpp:18: QThreadPool pool"
  "low/Starts.cpp:19: QThread thread"
  "low/Starts.cpp:20: QThread own"
  "low/Starts.cpp:21: QThread made"
  "low/Starts.cpp:22: pthread_create"
  "low/Starts.cpp:23: startQuitThread"
  "low/Gone.cpp: std::thread gone")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("thread-start check" "${result}" "${out}" "\n  [^\n]*(:[0-9]+: |Gone)" ${expected})
