# The program's icon in the hicolor theme's layout, made from the interface's brand mark at build
# time into the version folder (share/vusk-vedeve/icons/hicolor/…), so each installed version and
# each update package carries its own: PNGs of 16 to 512 pixels and a scalable SVG that holds the
# mark. The window sets its icon from these files; ./install.sh copies them into the user's theme.
set(VEDEVE_APP_ID "com.vuskfolio.vedeve")
set(vedeve_icon_source ${CMAKE_SOURCE_DIR}/ui/src/assets/vuskfolio-mark.png)
set(vedeve_icon_dir ${VEDEVE_SHARE_DIR}/icons/hicolor)
set(vedeve_icons)
foreach(size IN ITEMS 16 24 32 48 64 128 256 512)
  set(out ${vedeve_icon_dir}/${size}x${size}/apps/${VEDEVE_APP_ID}.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vedeve_icon_dir}/${size}x${size}/apps
    COMMAND ${VEDEVE_VIPS} thumbnail ${vedeve_icon_source} "${out}[strip,compression=9]" ${size}
      --height ${size} --size force
    DEPENDS ${vedeve_icon_source}
    VERBATIM)
  list(APPEND vedeve_icons ${out})
endforeach()
set(vedeve_icon_svg ${vedeve_icon_dir}/scalable/apps/${VEDEVE_APP_ID}.svg)
add_custom_command(OUTPUT ${vedeve_icon_svg}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vedeve_icon_dir}/scalable/apps
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/icon_svg.py ${vedeve_icon_source} ${vedeve_icon_svg}
  DEPENDS ${vedeve_icon_source} ${CMAKE_SOURCE_DIR}/tools/icon_svg.py
  VERBATIM)
list(APPEND vedeve_icons ${vedeve_icon_svg})
add_custom_target(vedeve-icons ALL DEPENDS ${vedeve_icons})
add_dependencies(vusk-vedeve vedeve-icons)
