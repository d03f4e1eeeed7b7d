# find_package(MoxUpdater) for an unpacked kit: the imported target MoxUpdater::MoxUpdater.
get_filename_component(_mox_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET MoxUpdater::MoxUpdater)
  add_library(MoxUpdater::MoxUpdater SHARED IMPORTED)
  set_target_properties(MoxUpdater::MoxUpdater PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_mox_prefix}/include")
  if(WIN32)
    if(MSVC)
      set(_mox_implib "${_mox_prefix}/lib/MoxUpdater.lib")
    else()
      set(_mox_implib "${_mox_prefix}/lib/libMoxUpdater.dll.a")
    endif()
    set_target_properties(MoxUpdater::MoxUpdater PROPERTIES
      IMPORTED_LOCATION "${_mox_prefix}/bin/MoxUpdater.dll"
      IMPORTED_IMPLIB "${_mox_implib}")
    unset(_mox_implib)
  else()
    set_target_properties(MoxUpdater::MoxUpdater PROPERTIES
      IMPORTED_LOCATION "${_mox_prefix}/bin/libMoxUpdater.so"
      IMPORTED_SONAME "libMoxUpdater.so")
  endif()
endif()

# moxupdater_install_runtime(GAME DESTINATION DIR): `cmake --install` puts the library
# (MoxUpdater.dll, libMoxUpdater.so) into DIR, where the game is installed too, and on Linux
# the installed game looks for it beside itself ($ORIGIN), so the installed folder runs
# wherever it is moved. install() itself copies no imported library.
if(NOT COMMAND moxupdater_install_runtime)
  function(moxupdater_install_runtime game)
    cmake_parse_arguments(_mox "" "DESTINATION;COMPONENT" "" ${ARGN})
    if(NOT TARGET "${game}" OR NOT DEFINED _mox_DESTINATION)
      message(FATAL_ERROR "moxupdater_install_runtime(GAME DESTINATION DIR [COMPONENT NAME]): GAME is a target")
    endif()
    set(_mox_component)
    if(_mox_COMPONENT)
      set(_mox_component COMPONENT "${_mox_COMPONENT}")
    endif()
    if(CMAKE_VERSION VERSION_LESS 3.21)
      get_target_property(_mox_file MoxUpdater::MoxUpdater IMPORTED_LOCATION)
      install(FILES "${_mox_file}" DESTINATION "${_mox_DESTINATION}" ${_mox_component})
    else()
      install(IMPORTED_RUNTIME_ARTIFACTS MoxUpdater::MoxUpdater
              RUNTIME DESTINATION "${_mox_DESTINATION}" LIBRARY DESTINATION "${_mox_DESTINATION}"
              ${_mox_component})
    endif()
    if(NOT WIN32)
      set_property(TARGET "${game}" APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
    endif()
  endfunction()
endif()

set(MoxUpdater_INCLUDE_DIRS "${_mox_prefix}/include")
set(MoxUpdater_LIBRARIES MoxUpdater::MoxUpdater)
unset(_mox_prefix)
