# The embedded interface: tools/embed_assets compresses an interface build folder into a generated
# source of the core library (the asset table with its script hashes, and the page-globals script).
set(VEDEVE_UI_DIST "" CACHE PATH
  "Interface build folder to embed; empty: ui/dist once built, else the small test fixture")
set(VEDEVE_UI_GLOBALS "" CACHE FILEPATH
  "Page-globals script to embed; empty: ui/dist-globals/globals.js once built, else none")

# Re-run configuration when the interface build appears or goes away.
file(GLOB vedeve_ui_built CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/dist/index.html
  ${CMAKE_SOURCE_DIR}/ui/dist-globals/globals.js ${CMAKE_SOURCE_DIR}/ui/dist-globals/build-settings.json)

if(VEDEVE_UI_DIST)
  set(vedeve_dist ${VEDEVE_UI_DIST})
elseif(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(vedeve_dist ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(vedeve_dist ${CMAKE_SOURCE_DIR}/tests/app/fixture-dist)
endif()
if(VEDEVE_UI_GLOBALS)
  set(vedeve_globals ${VEDEVE_UI_GLOBALS})
elseif(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist-globals/globals.js)
  set(vedeve_globals ${CMAKE_SOURCE_DIR}/ui/dist-globals/globals.js)
else()
  set(vedeve_globals "-")
endif()
set(VEDEVE_EMBEDDED_DIST ${vedeve_dist})

add_executable(vedeve-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(vedeve-embed-assets PRIVATE ${VEDEVE_WARNINGS})
target_link_libraries(vedeve-embed-assets PRIVATE vedeve_deps)

file(GLOB_RECURSE vedeve_dist_files CONFIGURE_DEPENDS ${vedeve_dist}/*)
set(vedeve_globals_dep)
if(NOT vedeve_globals STREQUAL "-")
  set(vedeve_globals_dep ${vedeve_globals})
endif()
# The interface built from ui/ must have taken this build folder's settings.
set(vedeve_ui_settings_checked)
if(vedeve_dist STREQUAL "${CMAKE_SOURCE_DIR}/ui/dist")
  set(vedeve_ui_settings ${CMAKE_SOURCE_DIR}/ui/dist-globals/build-settings.json)
  set(vedeve_ui_settings_dep)
  if(EXISTS ${vedeve_ui_settings})
    set(vedeve_ui_settings_dep ${vedeve_ui_settings})
  endif()
  set(vedeve_ui_settings_checked ${CMAKE_BINARY_DIR}/generated/ui-settings.checked)
  add_custom_command(OUTPUT ${vedeve_ui_settings_checked}
    COMMAND ${CMAKE_COMMAND} -DCHOSEN=${CMAKE_BINARY_DIR}/build-settings.json -DBUILT=${vedeve_ui_settings}
      -DSTAMP=${vedeve_ui_settings_checked} -P ${CMAKE_SOURCE_DIR}/cmake/CheckInterfaceSettings.cmake
    DEPENDS ${CMAKE_BINARY_DIR}/build-settings.json ${vedeve_ui_settings_dep}
      ${CMAKE_SOURCE_DIR}/cmake/CheckInterfaceSettings.cmake
    COMMENT "Checking the interface's build settings"
    VERBATIM)
endif()
set(vedeve_assets_out ${CMAKE_BINARY_DIR}/generated/app/assets_table.cpp)
add_custom_command(OUTPUT ${vedeve_assets_out}
  COMMAND vedeve-embed-assets ${vedeve_dist} ${vedeve_globals} ${vedeve_assets_out}
  DEPENDS vedeve-embed-assets ${vedeve_dist_files} ${vedeve_globals_dep} ${vedeve_ui_settings_checked}
  COMMENT "Embedding the interface from ${vedeve_dist}"
  VERBATIM)
target_sources(vedeve PRIVATE ${vedeve_assets_out})
# Tests compare the table with the folder it was built from.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/support/build_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  VEDEVE_TEST_EMBEDDED_DIST="${vedeve_dist}")
