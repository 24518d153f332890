# The hardening Debian builds its packages with, for every target and build type: the host parses
# what the page, the network, serial ports and radios send it. Position-independent executables,
# stack protection, stack clash protection, control-flow protection where the compiler offers it,
# fortified library calls in optimised builds, and relocations made read-only at start.

include(CheckCXXCompilerFlag)

# PIE as GCC and Clang on Debian already default to it; -fPIE rather than CMake's
# POSITION_INDEPENDENT_CODE, which compiles the static libraries with -fPIC and so keeps their
# functions from being inlined into each other.
add_compile_options(-fPIE -fstack-protector-strong)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie> LINKER:-z,relro LINKER:-z,now)

foreach(_flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PELLUCOR_HAS${_flag}" _have)
  check_cxx_compiler_flag(${_flag} ${_have})
  if(${_have})
    add_compile_options(${_flag})
  endif()
endforeach()

# Fortified calls need optimisation (glibc warns without it). Sanitizer builds go without: the
# sanitizers check these calls themselves, and the fortified forms would go past their checks.
if(NOT PELLUCOR_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
