# One helper per target kind. Every source is listed by its caller.

set(TARNWICK_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# tarnwick_add_library(name SOURCES ... DEPENDS ...)
function(tarnwick_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# tarnwick_add_program(name SOURCES ... DEPENDS ...)
function(tarnwick_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
endfunction()

# tarnwick_add_test(name LABEL unit|gui|e2e[;threads] SOURCES ... DEPENDS ... [TIMEOUT s]
#                   [ENVIRONMENT ...] [COMMAND_PREFIX ...])
# Every test runs with the offscreen platform. The label "threads" also runs it under
# ThreadSanitizer in CI. COMMAND_PREFIX wraps the test (for example in dbus-run-session).
function(tarnwick_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABEL;SOURCES;DEPENDS;ENVIRONMENT;COMMAND_PREFIX" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_DEPENDS})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND_PREFIX} $<TARGET_FILE:${name}>)
  set_property(TEST ${name} PROPERTY LABELS ${ARG_LABEL})
  set_property(TEST ${name} PROPERTY TIMEOUT ${ARG_TIMEOUT})
  set_property(TEST ${name} PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_ENVIRONMENT})
endfunction()

# tarnwick_add_bench(name SOURCES ... DEPENDS ...): prints figures, never fails.
function(tarnwick_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  add_dependencies(bench ${name})
endfunction()
