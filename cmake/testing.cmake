# Test helpers. qx_add_test builds one GoogleTest executable and registers it
# as one ctest test; in the Windows build it runs under Wine in the build
# folder's own prefix, with one persistent wineserver per ctest run.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(QX_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_WINE_RUN})
endif()

# qx_add_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV VAR=... ...])
function(qx_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qx::gtest qx_flags)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
                       ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR};${A_ENV}")
  qx_wine_fixture(${name})
endfunction()

# Any test that runs a Windows program needs the prefix and the wineserver.
function(qx_wine_fixture name)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

if(WIN32 AND CMAKE_CROSSCOMPILING AND QX_BUILD_TESTS)
  enable_testing()
  add_test(NAME wine.start COMMAND ${QX_WINE_RUN} --start)
  add_test(NAME wine.stop COMMAND ${QX_WINE_RUN} --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()
