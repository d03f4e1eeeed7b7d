# Windows: the dialog's resources (template 1001, icons, animation clip) and the Win32 toolkit
# backend, as moxui_native. Linux takes its moxui_native from dialog.cmake.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# An object library, because a resource object inside a static archive is never pulled into a
# link (nothing refers to it); its object travels with moxui_native to whoever links it.
add_library(moxui_resources OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/res/updater.rc)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/res/updater.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/res/box_empty.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/box_ticked.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/package_closed.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/package_open.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/arrow_green.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/arrow_red.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/check_mark.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/exclamation.ico;${CMAKE_CURRENT_SOURCE_DIR}/res/busy.avi")
target_include_directories(moxui_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/res)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/Toolkit.h)
  add_library(moxui_native STATIC ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/Toolkit_win32.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/FontFace.cpp ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/FontFace_win32.cpp)
  target_include_directories(moxui_native PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(moxui_native PUBLIC moxcore comctl32 user32 gdi32)
  target_sources(moxui_native INTERFACE $<TARGET_OBJECTS:moxui_resources>)
  add_dependencies(moxui_native moxui_resources)
endif()
