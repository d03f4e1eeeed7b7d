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

set(MoxUpdater_INCLUDE_DIRS "${_mox_prefix}/include")
set(MoxUpdater_LIBRARIES MoxUpdater::MoxUpdater)
unset(_mox_prefix)
