# What the Windows build does differently, kept in one place.

# Static libraries from scripts/windows-deps.sh; RapidJSON's headers are there
# too.
if(VESSA_WINDOWS_DEPS)
  include_directories(SYSTEM ${VESSA_WINDOWS_DEPS}/include)
endif()
# Wide Win32 calls by default, and no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
# zlib linked in, as every other library (Debian ships its DLL form too).
set(ZLIB_USE_STATIC_LIBS ON)

if(BUILD_TESTING)
  # Each test program is one test, run whole under Wine (a Wine start per test
  # case would cost more than the cases themselves); --gtest_brief names only
  # the failures.
  function(gtest_discover_tests target)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT 900)
  endfunction()
endif()
