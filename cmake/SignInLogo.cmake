# The logo of the browser sign-in pages: the interface's mark reduced to 128×128 (RGBA PNG) at
# build time and embedded as base64 text (generated/cloud/signin_logo.hpp).
find_program(VEDEVE_VIPS vips REQUIRED)
set(vedeve_logo_source ${CMAKE_SOURCE_DIR}/ui/src/assets/vuskfolio-mark.png)
set(vedeve_logo_png ${CMAKE_BINARY_DIR}/generated/cloud/signin-logo.png)
set(vedeve_logo_header ${CMAKE_BINARY_DIR}/generated/cloud/signin_logo.hpp)
add_custom_command(OUTPUT ${vedeve_logo_header} ${vedeve_logo_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/cloud
  COMMAND ${VEDEVE_VIPS} thumbnail ${vedeve_logo_source} "${vedeve_logo_png}[strip,compression=9]" 128
    --height 128 --size force
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/embed_base64.py ${vedeve_logo_png} ${vedeve_logo_header}
    kSignInLogo
  DEPENDS ${vedeve_logo_source} ${CMAKE_SOURCE_DIR}/tools/embed_base64.py
  COMMENT "Embedding the sign-in pages' logo"
  VERBATIM)
target_sources(vedeve PRIVATE ${vedeve_logo_header})
