# Checks the lock annotations (base/mutex.h) of the host's targets with
# clang's thread-safety analysis: each of their sources' own compile command
# from compile_commands.json runs again under clang++, with -fsyntax-only and
# the analysis's warnings as errors. Generated sources (under the build
# folder) hold no locks and are left out.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repo> -DCLANGXX=<clang++>
#         -DTARGETS=<target,target...> -P cmake/thread_safety.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" TARGETS "${TARGETS}")
file(READ "${BUILD_DIR}/compile_commands.json" db)
string(JSON count LENGTH "${db}")
math(EXPR last "${count} - 1")
set(checked 0)
set(failed 0)
foreach(i RANGE ${last})
  string(JSON file GET "${db}" ${i} file)
  string(JSON dir GET "${db}" ${i} directory)
  string(JSON command GET "${db}" ${i} command)
  cmake_path(IS_PREFIX SOURCE_DIR "${file}" NORMALIZE in_source)
  cmake_path(IS_PREFIX BUILD_DIR "${file}" NORMALIZE in_build)
  if(NOT in_source OR in_build)
    continue()
  endif()
  if(NOT command MATCHES " -o [^ ]*CMakeFiles/([^/ ]+)\\.dir/")
    continue()
  endif()
  if(NOT CMAKE_MATCH_1 IN_LIST TARGETS)
    continue()
  endif()
  # The compile command without its compiler, output and input.
  separate_arguments(args UNIX_COMMAND "${command}")
  list(POP_FRONT args)
  set(flags)
  set(skip_next FALSE)
  foreach(arg IN LISTS args)
    if(skip_next)
      set(skip_next FALSE)
    elseif(arg STREQUAL "-o")
      set(skip_next TRUE)
    elseif(NOT arg STREQUAL "-c" AND NOT arg STREQUAL file)
      list(APPEND flags "${arg}")
    endif()
  endforeach()
  execute_process(
    COMMAND ${CLANGXX} ${flags} -fsyntax-only -Wno-everything -Wthread-safety
            -Werror=thread-safety "${file}"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  math(EXPR checked "${checked} + 1")
  if(NOT status EQUAL 0)
    math(EXPR failed "${failed} + 1")
    message("${out}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "thread-safety: no source of the targets found in ${BUILD_DIR}/compile_commands.json")
endif()
if(failed GREATER 0)
  message(FATAL_ERROR "thread-safety: ${failed} of ${checked} sources fail the analysis")
endif()
message("thread-safety: ${checked} sources pass")
