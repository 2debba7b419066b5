# velmorant_library(<name> SOURCES ... [DEPS ...])
# One static library per subsystem; everything includes from src/.
function(velmorant_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# velmorant_test(<name> SOURCES ... LIBS ... [WIDGET] [TIMEOUT s])
# Tests labelled "core" run in the ThreadSanitizer build; "widget" tests need Qt Widgets.
function(velmorant_test name)
  cmake_parse_arguments(ARG "WIDGET" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # One translation unit per test program: its sources share the heavy test headers.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # In one translation unit, fixtures in anonymous namespaces are no longer the main
  # file's own, which g++ would warn about for every test.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_compile_definitions(${name} PRIVATE
    VELMORANT_BIN_DIR="${VELMORANT_BIN_DIR}"
    VELMORANT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_WIDGET)
    set(label widget)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    set(label core)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
endfunction()
