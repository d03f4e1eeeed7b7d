# The updater dialog (portable), the headless toolkit for tests, and the FLTK toolkit on Linux.

# UpdaterDialog needs one toolkit backend linked beside it: moxui_headless or moxui_native.
add_library(moxdialog STATIC ${CMAKE_CURRENT_SOURCE_DIR}/UpdaterDialog.cpp)
target_include_directories(moxdialog PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moxdialog PUBLIC moxcore)

# The controls' state in memory, which the headless and FLTK backends share.
add_library(moxui_state OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/ControlState.cpp)
target_include_directories(moxui_state PUBLIC ${CMAKE_SOURCE_DIR})

add_library(moxui_headless STATIC ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/Toolkit_headless.cpp
            $<TARGET_OBJECTS:moxui_state>)
target_include_directories(moxui_headless PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moxui_headless PUBLIC moxcore)

if(NOT WIN32)
  # fontconfig picks the face that has the player's script (toolkit/FontFace_posix.cpp).
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  add_library(moxui_native STATIC ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/Toolkit_fltk.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/FltkImages.cpp ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/FontFace.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/FontFace_posix.cpp $<TARGET_OBJECTS:moxui_state>)
  target_include_directories(moxui_native PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(moxui_native PUBLIC moxcore mox::fltk PkgConfig::FONTCONFIG)
endif()
