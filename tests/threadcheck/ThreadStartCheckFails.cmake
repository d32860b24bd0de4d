# Runs the thread-start check on a tiny tree with every way of starting a thread outside the one place and asserts
# that it fails naming each, and nothing in the lines that start none, the place itself or the listed join; an entry
# of the list that names nothing is reported too.
#   cmake -DCHECK=<thread_start_check> -P ThreadStartCheckFails.cmake
set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CHECK}" "${here}/root" --joined "low/Starts.cpp: starts: std::async joined"
                        --joined "low/Gone.cpp: gone: std::thread gone"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "low/Starts.cpp:10: QThread (in Reader)"
  "low/Starts.cpp:11: QThread (in Worker)"
  "low/Starts.cpp:16: std::thread (in starts)"
  "low/Starts.cpp:17: std::thread worker (in starts)"
  "low/Starts.cpp:18: std::jthread waits (in starts)"
  "low/Starts.cpp:19: std::async later (in starts)"
  "low/Starts.cpp:20: QtConcurrent (in starts)"
  "low/Starts.cpp:21: QThreadPool pool (in starts)"
  "low/Starts.cpp:22: QThread thread (in starts)"
  "low/Starts.cpp:23: QThread own (in starts)"
  "low/Starts.cpp:24: QThread made (in starts)"
  "low/Starts.cpp:25: pthread_create (in starts)"
  "low/Starts.cpp:26: startQuitThread (in starts)"
  "low/Starts.cpp:27: pthread_create (in starts)"
  "low/Starts.cpp:28: QThreadPool (in starts)"
  "low/Starts.cpp:29: QThread unique (in starts)"
  "low/Starts.cpp:30: std::thread (in starts)"
  "low/Starts.cpp:31: std::thread aliased (in starts)"
  "low/Starts.cpp:32: QThread other (in starts)"
  "low/Starts.cpp:34: std::async again (in starts)"
  "low/Gone.cpp: gone: std::thread gone")
include("${here}/../support/ExpectFindings.cmake")
expect_findings("thread-start check" "${result}" "${out}" "\n  [^\n]*(:[0-9]+: |Gone)" ${expected})
