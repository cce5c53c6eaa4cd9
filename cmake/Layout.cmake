# The build tree mirrors the installed layout, so the program finds its libraries and data from
# its own location (platform::program_folders) in both:
#   build/bin/                 the executables
#   build/lib/vusk-vedeve/     libraries loaded at run time
#   build/share/vusk-vedeve/   data files
# build/vusk-vedeve and build/vusk-vedeve-testhost stay as links into bin/ for scripts and tests;
# /proc/self/exe resolves the link, so a program started through it still looks beside bin/.
set(VEDEVE_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(VEDEVE_LIB_DIR ${CMAKE_BINARY_DIR}/lib/vusk-vedeve)
set(VEDEVE_SHARE_DIR ${CMAKE_BINARY_DIR}/share/vusk-vedeve)
file(MAKE_DIRECTORY ${VEDEVE_BIN_DIR} ${VEDEVE_LIB_DIR} ${VEDEVE_SHARE_DIR})

# Puts the executable `target` into bin/ with a link to it at the top of the build folder.
function(vedeve_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VEDEVE_BIN_DIR})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink bin/${target} ${CMAKE_BINARY_DIR}/${target}
    VERBATIM)
endfunction()

# The version folder names its own version (one line, the project version): the updater checks a
# package's against the version it was signed for, and the install and publishing scripts name
# their folders and files after it.
file(CONFIGURE OUTPUT ${VEDEVE_SHARE_DIR}/version CONTENT "${PROJECT_VERSION}\n")
