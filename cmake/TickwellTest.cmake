# How a test program and a test module are registered, and how a test names
# the built module and host program. Included once by tests/support, which
# every test links.
include_guard(GLOBAL)
include(GoogleTest)

# The path of `target`'s file as the test program opens it. Under Wine a
# Linux absolute path /a/b is reached through the Z: drive, as Z:/a/b.
function(tickwell_native_path out target)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${out} "Z:$<TARGET_FILE:${target}>" PARENT_SCOPE)
  else()
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()

# tickwell_add_test_module(<name> <source>...)
#
# A plugin module of the tests' own (a probe, a benchmark's floor), named
# <name>.so or <name>.dll without a prefix as the host looks for it. Its
# source ends with TICKWELL_TEST_MODULE_EXPORTS (test_module.h).
function(tickwell_add_test_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE tickwell_test_module tickwell_warnings)
endfunction()

# tickwell_add_test(<name> SOURCES <file>...
#                   [NEEDS_MODULE] [NEEDS_HOST_PROGRAM]
#                   [PREFIX <test name prefix>] [TIMEOUT <seconds>]
#                   [ENVIRONMENT <VAR=value>...] [LIBRARIES <target>...]
#                   [DEFINITIONS <NAME=value>...] [DEPENDS <target>...])
#
# One GoogleTest program linked with the test support library, the given
# libraries and gtest_main; its cases are discovered when ctest runs it.
# NEEDS_MODULE defines TICKWELL_MODULE as the built Tickwell module's path
# and builds the module first; NEEDS_HOST_PROGRAM does the same with
# TICKWELL_HOST for tickwell-host.
function(tickwell_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NEEDS_MODULE;NEEDS_HOST_PROGRAM" "PREFIX;TIMEOUT"
                        "SOURCES;ENVIRONMENT;LIBRARIES;DEFINITIONS;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE tickwell_test_support ${arg_LIBRARIES} GTest::gtest_main tickwell_warnings)
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  if(arg_NEEDS_MODULE)
    tickwell_native_path(module Tickwell)
    target_compile_definitions(${name} PRIVATE "TICKWELL_MODULE=\"${module}\"")
    list(APPEND arg_DEPENDS Tickwell)
  endif()
  if(arg_NEEDS_HOST_PROGRAM)
    tickwell_native_path(program tickwell-host)
    target_compile_definitions(${name} PRIVATE "TICKWELL_HOST=\"${program}\"")
    list(APPEND arg_DEPENDS tickwell-host)
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(properties)
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_ENVIRONMENT)
    string(REPLACE ";" "\\;" environment "${arg_ENVIRONMENT}")
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  set(prefix)
  if(arg_PREFIX)
    set(prefix TEST_PREFIX ${arg_PREFIX})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${prefix} PROPERTIES ${properties})
endfunction()
