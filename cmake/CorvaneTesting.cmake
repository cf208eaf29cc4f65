include(GoogleTest)

# corvane_test(<name> LABEL <unit|integration|e2e> SOURCES ... [LIBS ...])
# One GoogleTest executable whose cases CTest lists one by one under the label.
function(corvane_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  corvane_warnings(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300
    DISCOVERY_TIMEOUT 120)
endfunction()
