# Runs the thread-start check over the planted objects (tests/threadcheck/root, built as the libraries are) and
# asserts that it fails naming each start outside the one place, in the function it is written in, and each start
# in the one place beyond its own (given with --own), and nothing in the functions that start none, the place's
# own starts or the listed ones; an entry of the list that names nothing is reported too. What a start goes through ("via async") depends on what the optimiser inlined, and isn't asserted.
#   cmake -DCHECK=<thread_start_check> -DROOT=<root> -DOBJECTS=<objects> -DTBB=<bool> -P ThreadStartCheckFails.cmake
execute_process(COMMAND "${CHECK}" "${ROOT}" ${OBJECTS}
                        --listed "low/Starts.cpp: listed: std::thread" --listed "startup/ProgramEnd.cpp: bound: startQuitThread"
                        --listed "low/Gone.cpp: gone: std::thread"
                        --own "platform/WorkPools.cpp: startDetachedThread: std::thread"
                        --own "platform/WorkPools.cpp: newEventLoopThread: QThread"
                        --own "platform/WorkPools.cpp: startQuitThread: std::thread"
                        --own "platform/WorkPools.cpp: WorkPool: QThreadPool"
                        --own "platform/WorkPools.hpp: runOn: QThreadPool::start"
                        --own "platform/WorkPools.hpp: runInBackground: QThreadPool::start"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
  "low/Starts.cpp:28: std::thread (in thread)"
  "low/Starts.cpp:29: std::thread (in jthread)"
  "low/Starts.cpp:32: pthread_create (in posix)"
  "low/Starts.cpp:34: std::thread (in async)"
  "low/Starts.cpp:35: QThreadPool::start (in concurrent)"
  "low/Starts.cpp:36: QThreadPool::start (in globalPool)"
  "low/Starts.cpp:37: QThreadPool::start (in then)"
  "low/Starts.cpp:38: QThread (in qthread)"
  "low/Starts.cpp:39: QThread (in created)"
  "low/Starts.cpp:40: QThread (in Worker)"
  "low/Starts.cpp:44: QThreadPool (in pool)"
  "low/Starts.cpp:45: QThreadPool::start (in poolStart)"
  "low/Starts.cpp:46: QThreadPool::start (in poolTryStart)"
  "low/Starts.cpp:47: QThreadPool::start (in blockingMap)"
  "low/Starts.cpp:48: cv::parallel_for_ (in parallelRows)"
  "low/Starts.cpp:49: cv::parallel_for_ (in forEach)"
  "low/Starts.cpp:50: std::thread (in macro)"
  "low/Spawn.hpp:10: std::thread (in spawnSoon)"
  "low/Starts.cpp:52: startQuitThread (in quitThread)"
  "low/Starts.cpp:54: std::thread (in inLambda)"
  "low/Starts.cpp:56: std::thread (in throughLibrary)"
  "low/Starts.cpp:57: std::thread (in throughLocal)"
  "low/Starts.cpp:58: std::thread (in madeRunner)"
  "low/OpenMP.cpp:5: OpenMP (in halved)"
  "low/GLibAndTimers.cpp:13: GThread (in glibThread)"
  "low/GLibAndTimers.cpp:15: GThreadPool (in glibPool)"
  "low/GLibAndTimers.cpp:16: g_thread_pool_push (in glibPool)"
  "low/GLibAndTimers.cpp:24: timer_create (in timerThread)"
  "platform/WorkPools.cpp:17: std::thread (in startAnother)"
  "low/Gone.cpp: gone: std::thread")
if(TBB)
  list(APPEND expected "low/Parallel.cpp:9: TBB (in doubled)")
endif()
# Unoptimised, QThread::create keeps std::async's branch that starts a thread, though it asks for none.
set(maybe "low/Starts.cpp:39: std::thread (in created)")
if(result EQUAL 0)
  message(FATAL_ERROR "the thread-start check passed the planted objects:\n${out}")
endif()
string(REGEX MATCHALL "\n  [^ \n][^\n]*" reported "${out}")
list(TRANSFORM reported STRIP)
foreach(e IN LISTS expected)
  # "file:line: kind (in function)", with or without what it went through.
  string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" pattern "${e}")
  string(REPLACE " \\(in " "( via [^ ]+)? \\(in " pattern "${pattern}")
  set(left ${reported})
  list(FILTER left EXCLUDE REGEX "^${pattern}$")
  list(LENGTH reported before)
  list(LENGTH left after)
  math(EXPR matched "${before} - ${after}")
  if(NOT matched EQUAL 1)
    message(FATAL_ERROR "the thread-start check did not report once: ${e}\nIt said:\n${out}")
  endif()
  set(reported ${left})
endforeach()
list(REMOVE_ITEM reported ${maybe})
if(reported)
  string(REPLACE ";" "\n  " reported "${reported}")
  message(FATAL_ERROR "the thread-start check reported more than was planted:\n  ${reported}")
endif()
message(STATUS "the thread-start check failed the planted objects with each expected finding")
