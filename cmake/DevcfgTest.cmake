# devcfg_register_test: the one way a test of this tree is registered with CTest.

# A command that runs each program test (the GoogleTest executables and each fuzzer's replay),
# e.g. "valgrind;--error-exitcode=1" (a host build only: it replaces the cross build's emulator).
set(DEVCFG_TEST_WRAPPER "" CACHE STRING "Command that runs each GoogleTest executable and fuzzer replay")

# devcfg_register_test(NAME [LABEL LABEL] [ARGS ARG...] [COMMAND CMD...] [ENVIRONMENT VAR=VALUE...])
#   Without COMMAND: the program NAME of this build with ARGS, run through DEVCFG_TEST_WRAPPER
#   when one is set (scripts/test runs these, and only these, under valgrind), labelled LABEL,
#   gtest by default. A target name as the command, so that a cross build runs it through its
#   emulator.
#   With COMMAND: CMD as it is (a script, or a program that no wrapper may run), labelled LABEL.
#   ENVIRONMENT: what the test gets in its environment.
function(devcfg_register_test name)
  # Not PARSE_ARGV: the environment comes as one list, VAR=VALUE each item.
  cmake_parse_arguments(arg "" "LABEL" "ARGS;COMMAND;ENVIRONMENT" ${ARGN})
  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
  elseif(DEVCFG_TEST_WRAPPER)
    add_test(NAME ${name} COMMAND ${DEVCFG_TEST_WRAPPER} $<TARGET_FILE:${name}> ${arg_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
  endif()
  if(NOT arg_LABEL AND NOT arg_COMMAND)
    set(arg_LABEL gtest)
  endif()
  if(arg_LABEL)
    set_tests_properties(${name} PROPERTIES LABELS ${arg_LABEL})
  endif()
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()
