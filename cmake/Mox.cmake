# Build helpers: platform file selection and test registration.

if(WIN32)
  set(MOX_PLATFORM win32)
  set(MOX_OTHER_PLATFORM posix)
else()
  set(MOX_PLATFORM posix)
  set(MOX_OTHER_PLATFORM win32)
endif()

# Adds a folder's sources to moxcore: every .cpp except the other platform's files.
function(mox_core_sources dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME)
    if(name MATCHES "_${MOX_OTHER_PLATFORM}\\.cpp$")
      continue()
    endif()
    target_sources(moxcore PRIVATE ${src})
  endforeach()
endfunction()

# mox_add_test(NAME SOURCES... [LIBS libs...] [ENV VAR=value...] [HTTP] [NOMAIN] [TIMEOUT s])
# One program per suite; CTest starts it once (under Wine for the Windows builds). HTTP makes
# it wait for the tests' nginx and passes MOX_TEST_HTTP_DIR; NOMAIN when the suite has its own main.
function(mox_add_test name)
  cmake_parse_arguments(T "HTTP;NOMAIN" "TIMEOUT" "LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  if(NOT T_NOMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE moxtestsupport ${T_LIBS} moxcore GTest::gmock GTest::gtest)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "MOX_TEST_TMP=${MOX_TEST_TMP_FOR_TARGET}" ${T_ENV})
  if(T_HTTP)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED http)
    list(APPEND env "MOX_TEST_HTTP_DIR=${MOX_TEST_HTTP_DIR_FOR_TARGET}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# Builds other than Debug ship stripped: the debug information goes to <file>.debug beside the
# file, which names it in a debug link so that a debugger finds it.
function(mox_split_debug target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR MOX_SANITIZE)
    return()
  endif()
  if(CMAKE_OBJCOPY)
    set(objcopy ${CMAKE_OBJCOPY})
  else()
    find_program(objcopy NAMES objcopy REQUIRED)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${objcopy} --strip-unneeded --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of ${target} into its own file")
endfunction()
