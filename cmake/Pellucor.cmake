# Build settings shared by every target of the project.

set(PELLUCOR_HOST_FINGERPRINT "4f2c9a7e1b8d3065c2e9f1a47b3d8c5e0a6f2b9d4c7e1a8b3f5d0c2e6a9b4d71"
    CACHE STRING "64 lowercase hex digits that identify this build of the host")
if(NOT PELLUCOR_HOST_FINGERPRINT MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "PELLUCOR_HOST_FINGERPRINT must be lowercase hexadecimal")
endif()
string(LENGTH "${PELLUCOR_HOST_FINGERPRINT}" _fp_len)
if(NOT _fp_len EQUAL 64)
  message(FATAL_ERROR "PELLUCOR_HOST_FINGERPRINT must have 64 digits")
endif()

# Base64 of the minisign public-key file that installer updates and web bundles must be
# signed with. Without it the program trusts no key and refuses every bundle and installer.
set(PELLUCOR_UPDATER_PUBKEY "" CACHE STRING "Base64 of the updater's minisign public-key file")
# The test key's secret key is in the repository: only test programs get it (tests/e2e).
execute_process(COMMAND base64 -w0 "${CMAKE_SOURCE_DIR}/tests/fixtures/keys/test-updater.pub"
                OUTPUT_VARIABLE PELLUCOR_TEST_UPDATER_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE)
if(PELLUCOR_UPDATER_PUBKEY STREQUAL PELLUCOR_TEST_UPDATER_PUBKEY)
  # A build folder configured when the test key was the default still holds it.
  message(WARNING "PELLUCOR_UPDATER_PUBKEY was the test key, whose secret key is public; this build now has no update key")
  set(PELLUCOR_UPDATER_PUBKEY "" CACHE STRING "Base64 of the updater's minisign public-key file" FORCE)
endif()

# The folder compiled into the program as its built-in page: web/ is a stand-in for trying the
# host; a release embeds the web application's build.
set(PELLUCOR_WEB_DIR "${CMAKE_SOURCE_DIR}/web" CACHE PATH "Folder embedded as the built-in page")
if(NOT EXISTS "${PELLUCOR_WEB_DIR}/index.html")
  message(FATAL_ERROR "PELLUCOR_WEB_DIR must be a folder with an index.html: ${PELLUCOR_WEB_DIR}")
endif()

# Folders to leave out of this build tree (a developer's own build while another's folder is
# half-written), e.g. -DPELLUCOR_SKIP_DIRS="libs/cw;tests/libs/cw".
set(PELLUCOR_SKIP_DIRS "" CACHE STRING "Folders (relative to the source root) to leave out")

option(PELLUCOR_WERROR "Treat warnings in our code as errors" OFF)

function(pellucor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PELLUCOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds every direct child of `root` (or deeper, up to `depth`) that has a CMakeLists.txt.
function(pellucor_add_subdirectories root depth)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${root}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
      if(rel IN_LIST PELLUCOR_SKIP_DIRS)
        continue()
      endif()
      add_subdirectory("${child}" "${CMAKE_BINARY_DIR}/${rel}")
    endif()
  endforeach()
endfunction()

# pellucor_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE dir])
function(pellucor_library name)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  pellucor_warnings(${name})
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# pellucor_test_timeout(seconds test...): the tests' time limit, as long as an ordinary build
# needs; a sanitizer build multiplies it by PELLUCOR_TEST_TIME_FACTOR (cmake/Sanitizers.cmake).
function(pellucor_test_timeout seconds)
  math(EXPR scaled "${seconds} * ${PELLUCOR_TEST_TIME_FACTOR}")
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${scaled})
endfunction()

# pellucor_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV k=v ...] [RUN_WITH program args...])
# One GoogleTest program registered as one CTest test; RUN_WITH runs it through another program
# (umockdev-run with a device tree).
function(pellucor_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RUN_WITH" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  pellucor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    PELLUCOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PELLUCOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${A_RUN_WITH} $<TARGET_FILE:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  pellucor_test_timeout(${A_TIMEOUT} ${name})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
  if(A_RUN_WITH AND PELLUCOR_SANITIZE_WRAPPED_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${PELLUCOR_SANITIZE_WRAPPED_ENV}")
  endif()
endfunction()

# pellucor_bench_program(name SOURCES ... LIBS ...): a measuring program with its own main (a
# sweep that prints its table), built by `benchmarks`.
function(pellucor_bench_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  pellucor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_definitions(${name} PRIVATE PELLUCOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(benchmarks ${name})
endfunction()

# pellucor_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program, built by `benchmarks`.
function(pellucor_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  pellucor_bench_program(${name} SOURCES ${A_SOURCES}
    LIBS ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# pellucor_embed_text(target SYMBOL ns::name FILE path): compiles the file's bytes into
# `target` as `const std::string_view ns::name`.
function(pellucor_embed_text target)
  cmake_parse_arguments(A "" "SYMBOL;FILE" "" ${ARGN})
  string(REPLACE "::" "_" stem "${A_SYMBOL}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${A_FILE} -DOUTPUT=${out} -DSYMBOL=${A_SYMBOL}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS "${A_FILE}" ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${A_FILE}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)
