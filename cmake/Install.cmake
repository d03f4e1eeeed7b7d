# `cmake --install`: the SDK a game takes as it is (header, library, import libraries, a CMake
# package, pkg-config on Linux, the two tools and the documentation).
include(CMakePackageConfigHelpers)

set(MOX_DOC_DIR share/doc/MoxUpdater)
set(MOX_CMAKE_DIR lib/cmake/MoxUpdater)

install(FILES ${CMAKE_SOURCE_DIR}/include/MoxUpdater/PromptUpdater.h
              ${MOX_GENERATED_DIR}/MoxUpdater/Version.h
        DESTINATION include/MoxUpdater)

# The DLL and the .so both go to bin/, beside the tools; the debug files go with them.
install(TARGETS MoxUpdater RUNTIME DESTINATION bin LIBRARY DESTINATION bin ARCHIVE DESTINATION lib)
foreach(target MoxUpdater updtool updater)
  if(TARGET ${target})
    if(NOT target STREQUAL "MoxUpdater")
      install(TARGETS ${target} RUNTIME DESTINATION bin)
    endif()
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT MOX_SANITIZE)
      install(FILES $<TARGET_FILE:${target}>.debug DESTINATION bin)
    endif()
  endif()
endforeach()

if(WIN32)
  # libMoxUpdater.a is the mingw import library again: a -static link looks for lib*.a and
  # would otherwise take MoxUpdater.lib.
  install(FILES ${CMAKE_BINARY_DIR}/bin/MoxUpdater.lib ${CMAKE_BINARY_DIR}/bin/libMoxUpdater.a
          DESTINATION lib)
else()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/sdk/MoxUpdater.pc.in ${CMAKE_BINARY_DIR}/sdk/MoxUpdater.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/MoxUpdater.pc DESTINATION lib/pkgconfig)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/cmake/sdk/MoxUpdaterConfig.cmake DESTINATION ${MOX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/MoxUpdaterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/MoxUpdaterConfigVersion.cmake DESTINATION ${MOX_CMAKE_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${MOX_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${MOX_DOC_DIR} FILES_MATCHING PATTERN "*.md")
