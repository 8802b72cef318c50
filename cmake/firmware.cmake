# Build helpers shared by every target that holds firmware code.

# Firmware code runs on the board: no exceptions, no RTTI, warnings on.
set(TESSRA_FIRMWARE_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra)
if(TESSRA_WERROR)
  list(APPEND TESSRA_FIRMWARE_FLAGS -Werror)
endif()

# Sanitized firmware is built with -O1: runs stay quick and stacks stay readable.
function(tessra_firmware_target target)
  target_compile_options(${target} PRIVATE ${TESSRA_FIRMWARE_FLAGS} ${TESSRA_SANITIZER_FLAGS})
  if(TESSRA_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# Test programs: exceptions and RTTI on (GoogleTest uses them), the same sanitizers as the
# code under test. Sanitized tests stay unoptimised: optimising their templates under the
# sanitizers doubles the compile time for no gain.
function(tessra_test_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${TESSRA_SANITIZER_FLAGS})
  add_dependencies(${target} tessra_genhdr)
endfunction()

# A program made of firmware code over the firmware library. With WHOLE the library is
# linked whole, as the board image is: every part is in and every reference must resolve.
# Others (tests, benchmarks) take only the parts they use.
function(tessra_firmware_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WHOLE" "" "")
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  tessra_firmware_target(${target})
  if(arg_WHOLE)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tessra_core>")
  else()
    target_link_libraries(${target} PRIVATE tessra_core)
  endif()
  add_dependencies(${target} tessra_genhdr)
endfunction()

# Type records, module tables and interned strings must be constant data: a run-time
# static initialiser in a firmware object fails the build. The sanitizers register their
# globals through constructors of their own, so the check runs only on plain builds.
function(tessra_check_no_static_init target)
  if(TESSRA_SANITIZE)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check_no_static_init.cmake
    VERBATIM)
endfunction()
