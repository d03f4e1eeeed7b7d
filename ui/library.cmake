# The shared library: PromptUpdater over the dialog, the native toolkit backend and the core.
# Windows: MoxUpdater.dll with the two export names of res/MoxUpdater.def, its import library
# libMoxUpdater.dll.a and MoxUpdater.lib for MSVC hosts. Linux: libMoxUpdater.so exporting
# PromptUpdater alone. Both land in <build>/bin beside the demo host.
if(NOT TARGET moxdialog OR NOT TARGET moxui_native OR NOT EXISTS ${CMAKE_SOURCE_DIR}/engine/PromptUpdater.cpp)
  return()
endif()

set(MOX_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

add_library(MoxUpdater SHARED ${CMAKE_SOURCE_DIR}/engine/PromptUpdater.cpp)
target_compile_definitions(MoxUpdater PRIVATE MOXUPDATER_BUILDING)
target_link_libraries(MoxUpdater PRIVATE moxdialog moxui_native moxcore)
set_target_properties(MoxUpdater PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${MOX_BIN_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${MOX_BIN_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${MOX_BIN_DIR})

if(WIN32)
  target_sources(MoxUpdater PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/res/MoxUpdater.def)
  set_target_properties(MoxUpdater PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_link_options(MoxUpdater PRIVATE -static)
  string(REGEX REPLACE "windres$" "dlltool" MOX_DLLTOOL "${CMAKE_RC_COMPILER}")
  add_custom_command(TARGET MoxUpdater POST_BUILD
    COMMAND ${MOX_DLLTOOL} --no-leading-underscore -d ${CMAKE_CURRENT_SOURCE_DIR}/res/MoxUpdater-msvc.def
            -D MoxUpdater.dll -l ${MOX_BIN_DIR}/MoxUpdater.lib
    COMMENT "Import library for MSVC hosts")
else()
  target_link_options(MoxUpdater PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/res/MoxUpdater.map -Wl,--no-undefined)
  set_property(TARGET MoxUpdater APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/MoxUpdater.map)
endif()
