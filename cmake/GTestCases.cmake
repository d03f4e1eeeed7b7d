# Run by CTest before the tests (TEST_INCLUDE_FILES, written by mox_add_test): lists a test
# program's cases (under its emulator, so under Wine for the Windows builds) and registers each
# one as a test of its own with the program's properties. The list is made again only when the
# program or its settings changed, so that starting CTest costs one listing per rebuilt program.
# In: mox_program, mox_exe, mox_emulator, mox_workdir, mox_cases_file, mox_case_properties and
# mox_settings (the file that set them).

if(NOT EXISTS "${mox_exe}")
  add_test(${mox_program}_NOT_BUILT ${mox_program}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${mox_cases_file}" OR "${mox_exe}" IS_NEWER_THAN "${mox_cases_file}"
   OR "${mox_settings}" IS_NEWER_THAN "${mox_cases_file}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${mox_cases_file}")
  execute_process(COMMAND ${mox_emulator} "${mox_exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${mox_workdir}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    # One failing entry says why, instead of a silently missing program.
    file(WRITE "${mox_cases_file}.failed" "${errors}")
    add_test(${mox_program}_LIST_FAILED ${CMAKE_COMMAND} -E cat "${mox_cases_file}.failed")
    set_tests_properties(${mox_program}_LIST_FAILED PROPERTIES WILL_FAIL TRUE)
    return()
  endif()
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
      set(case "${suite}.${CMAKE_MATCH_1}")
      string(APPEND script
        "add_test([==[${case}]==] ${mox_emulator} [==[${mox_exe}]==] [==[--gtest_filter=${case}]==])\n"
        "set_tests_properties([==[${case}]==] PROPERTIES WORKING_DIRECTORY [==[${mox_workdir}]==]"
        " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${mox_case_properties})\n")
    endif()
  endforeach()
  file(WRITE "${mox_cases_file}" "${script}")
  file(REMOVE "${mox_cases_file}.failed")
endif()
include("${mox_cases_file}")
