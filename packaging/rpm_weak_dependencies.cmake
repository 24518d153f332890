# Included by CPack for each package it makes (CPACK_PROJECT_CONFIG_FILE). CMake 3.25's RPM
# generator asks `rpm --suggests` whether rpmbuild takes weak dependencies, but through a
# variable it never sets, so it always concludes that it does not and drops Suggests (saying so
# in a warning); naming rpm here lets it ask.
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(RPM_EXECUTABLE rpm)
endif()
