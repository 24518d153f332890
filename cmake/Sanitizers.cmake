# Sanitizer builds for developers: -DPELLUCOR_SANITIZE=address,undefined or -DPELLUCOR_SANITIZE=thread
# instruments every target of the project (libraries, host, tools, tests, benchmarks) and writes
# sanitizers.env into the build folder, which scripts/run-sanitized-tests reads.

set(PELLUCOR_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address,undefined (or either), or thread")

# Instrumented programs run several times slower than ordinary ones, so a sanitizer build gives
# each test this many times its ordinary time limit (pellucor_test_timeout).
set(PELLUCOR_TEST_TIME_FACTOR 1)

if(PELLUCOR_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${PELLUCOR_SANITIZE}")
  foreach(_sanitizer IN LISTS _sanitizers)
    if(NOT _sanitizer MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "PELLUCOR_SANITIZE: unknown sanitizer `${_sanitizer}` (address, undefined or thread)")
    endif()
  endforeach()
  if("thread" IN_LIST _sanitizers AND NOT _sanitizers STREQUAL "thread")
    message(FATAL_ERROR "PELLUCOR_SANITIZE: thread cannot be combined with another sanitizer")
  endif()

  set(PELLUCOR_TEST_TIME_FACTOR 5)

  # Every finding stops the program, so no test can pass over one.
  add_compile_options(-fsanitize=${PELLUCOR_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PELLUCOR_SANITIZE})
  # GCC's flow warnings misread the checks the sanitizers add (its manual says so); the normal
  # build keeps them. Clang has no such warnings and would report the options as unknown.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds)
  endif()

  set(_here "${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizers")
  cmake_path(ABSOLUTE_PATH _here NORMALIZE)
  set(_reports "${CMAKE_BINARY_DIR}/sanitizer-reports")
  # Reports go to files: the host started by WebKitWebDriver and the tools started by tests have
  # no standard error anyone reads, and tests that compare a tool's output stay as they are.
  set(_log "log_path=${_reports}/report")
  set(_env "# Written by CMake for a PELLUCOR_SANITIZE=${PELLUCOR_SANITIZE} build.\n")
  string(APPEND _env "PELLUCOR_SANITIZER_REPORTS='${_reports}'\n")
  # The sanitizers stop a program whose report file cannot be opened.
  string(APPEND _env "mkdir -p \"$PELLUCOR_SANITIZER_REPORTS\"\n")
  # PELLUCOR_SANITIZE_WRAPPED_ENV is for tests run through umockdev-run (RUN_WITH), which
  # preloads umockdev's library: its file functions are not ready yet while the run time starts
  # and makes the report folder, so such a test reports on its standard error, which CTest shows
  # when the test fails.
  if("thread" IN_LIST _sanitizers)
    # The modem's function clones are picked by ifunc resolvers, which run while the program is
    # relocated, before the thread sanitizer's run time has started.
    add_compile_definitions(AFSK_MODEM_NO_FUNCTION_CLONES)
    # The thread sanitizer does not see fences, and GCC warns at each. asio's handler fences go;
    # the locks of its queues, which the sanitizer does see, still order the work.
    add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
    string(APPEND _env "export TSAN_OPTIONS='suppressions=${_here}/tsan.supp:halt_on_error=1:second_deadlock_stack=1:${_log}'\n")
    set(PELLUCOR_SANITIZE_WRAPPED_ENV "TSAN_OPTIONS=string_append::log_path=stderr")
  else()
    string(APPEND _env "export ASAN_OPTIONS='detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:${_log}'\n")
    string(APPEND _env "export LSAN_OPTIONS='suppressions=${_here}/lsan.supp:print_suppressions=0'\n")
    string(APPEND _env "export UBSAN_OPTIONS='suppressions=${_here}/ubsan.supp:print_stacktrace=1:halt_on_error=1:${_log}'\n")
    # There umockdev's library also comes ahead of the run time in the list of libraries.
    set(PELLUCOR_SANITIZE_WRAPPED_ENV
      "ASAN_OPTIONS=string_append::verify_asan_link_order=0:log_path=stderr"
      "UBSAN_OPTIONS=string_append::log_path=stderr")
  endif()
  # The e2e tests' guards against a hang grow with the build's slowness.
  string(APPEND _env "export PELLUCOR_TEST_TIME_FACTOR=${PELLUCOR_TEST_TIME_FACTOR}\n")
  # GLib's own block allocator hands blocks between threads in ways no sanitizer can follow (and
  # would hide them from the leak checker); plain malloc it can.
  string(APPEND _env "export G_SLICE=always-malloc\n")
  file(WRITE "${CMAKE_BINARY_DIR}/sanitizers.env" "${_env}")
endif()
