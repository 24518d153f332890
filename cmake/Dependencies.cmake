# Every external package the project uses, looked up once. Targets name them by these imported
# names (fmt::fmt, PkgConfig::SODIUM, ...) and look nothing up themselves.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

# WebKit's and libsoup's flags export every symbol of the program (gmodule-export's
# --export-dynamic, so that GModule finds the program's functions by name, as GtkBuilder's signal
# handlers; the host never asks that). Exported, the program's own copies of inline library code
# would stand in for those the system libraries carry.
foreach(_target IN ITEMS PkgConfig::WEBKIT PkgConfig::SOUP)
  get_target_property(_options ${_target} INTERFACE_LINK_OPTIONS)
  if(_options)
    list(REMOVE_ITEM _options "-Wl,--export-dynamic")
    set_target_properties(${_target} PROPERTIES INTERFACE_LINK_OPTIONS "${_options}")
  endif()
endforeach()

# The tests and benchmarks need GoogleTest and Google Benchmark, which `make run` does not install:
# AUTO builds them where both are installed, ON requires both, OFF leaves them out.
set(PELLUCOR_TESTS AUTO CACHE STRING "Build the tests and benchmarks: AUTO, ON or OFF")
set_property(CACHE PELLUCOR_TESTS PROPERTY STRINGS AUTO ON OFF)
if(PELLUCOR_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
  find_package(benchmark QUIET)
  if(GTest_FOUND AND benchmark_FOUND)
    set(PELLUCOR_BUILD_TESTS TRUE)
  else()
    set(PELLUCOR_BUILD_TESTS FALSE)
    message(STATUS "GoogleTest or Google Benchmark is not installed: the tests and benchmarks are left out")
  endif()
elseif(PELLUCOR_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  set(PELLUCOR_BUILD_TESTS TRUE)
else()
  set(PELLUCOR_BUILD_TESTS FALSE)
endif()

# Debian 12's asio looks for Clang's coroutines under their pre-standard name only; Clang has the
# standard ones in C++20 and later.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
  # Clang reports a deprecated call inside libstdc++ 12's stable_sort; the header says how it is
  # kept quiet without hiding any other deprecation.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/clang-libstdcxx.hpp>")
endif()
