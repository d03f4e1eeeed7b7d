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

# mox_add_test(NAME SOURCES... [LIBS libs...] [ENV VAR=value...] [FIXTURES names...] [LOCK names...]
#              [HTTP] [NOMAIN] [TIMEOUT s])
# One program per suite, and every case in it a test of its own named Suite.Case and labelled
# with the program's name (listed when CTest starts, under Wine for the Windows builds:
# cmake/GTestCases.cmake). The cases of one program take turns, as they did in one process: some
# share names below the server's root or a small disk. HTTP makes them wait for the tests' nginx
# and passes MOX_TEST_HTTP_DIR. Each ENV value is compiled in as well (MOX_DEFAULT_VAR, read with
# MOX_TEST_SETTING), so that the program runs without CTest.
function(mox_add_test name)
  cmake_parse_arguments(T "HTTP;NOMAIN" "TIMEOUT" "LIBS;ENV;FIXTURES;LOCK" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  if(NOT T_NOMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE moxtestsupport ${T_LIBS} moxcore GTest::gmock GTest::gtest)
  foreach(setting ${T_ENV})
    string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" matched "${setting}")
    target_compile_definitions(${name} PRIVATE "MOX_DEFAULT_${CMAKE_MATCH_1}=\"${CMAKE_MATCH_2}\"")
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "MOX_TEST_TMP=${MOX_TEST_TMP_FOR_TARGET}" ${T_ENV})
  set(fixtures ${T_FIXTURES})
  if(T_HTTP)
    list(APPEND fixtures http)
    list(APPEND env "MOX_TEST_HTTP_DIR=${MOX_TEST_HTTP_DIR_FOR_TARGET}")
  endif()
  set(locks ${name} ${T_LOCK})
  set(props " TIMEOUT ${T_TIMEOUT} LABELS ${name} ENVIRONMENT [==[${env}]==] RESOURCE_LOCK [==[${locks}]==]")
  if(fixtures)
    string(APPEND props " FIXTURES_REQUIRED [==[${fixtures}]==]")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(settings ${dir}/${name}_settings.cmake)
  file(GENERATE OUTPUT ${settings} CONTENT
"set(mox_program ${name})
set(mox_exe [===[$<TARGET_FILE:${name}>]===])
set(mox_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
set(mox_workdir [===[${dir}]===])
set(mox_cases_file [===[${dir}/${name}_cases.cmake]===])
set(mox_settings [===[${settings}]===])
set(mox_case_properties [===[${props}]===])
include([===[${CMAKE_SOURCE_DIR}/cmake/GTestCases.cmake]===])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${settings})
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
