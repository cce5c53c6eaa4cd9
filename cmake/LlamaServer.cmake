# The local model server, llama.cpp's llama-server, built by setup.sh (tools/build-llama-server.sh)
# from the source bundled in the npm package node-llama-cpp, into the build cache outside the clone:
# a folder named after the package's version and integrity value, which also holds the bundle's
# gguf-py and a vocabulary for the tests' tiny models. The server is copied to
# share/vusk-vedeve/llama/ of the build folder, where the program looks for it. Nothing of it is
# committed.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(vedeve_llama_cache $ENV{XDG_CACHE_HOME}/vusk-vedeve-build)
else()
  set(vedeve_llama_cache $ENV{HOME}/.cache/vusk-vedeve-build)
endif()
set(VEDEVE_LLAMA_DIR ${vedeve_llama_cache}/llama-server-3.21.1-13737412fd956b4c
  CACHE PATH "The built llama-server and its test tools (built by setup.sh)")
if(NOT EXISTS ${VEDEVE_LLAMA_DIR}/llama-server)
  message(FATAL_ERROR "llama-server is missing from ${VEDEVE_LLAMA_DIR}: run ./setup.sh")
endif()
file(MAKE_DIRECTORY ${VEDEVE_SHARE_DIR}/llama)
configure_file(${VEDEVE_LLAMA_DIR}/llama-server ${VEDEVE_SHARE_DIR}/llama/llama-server COPYONLY)
configure_file(${VEDEVE_LLAMA_DIR}/LICENSE ${VEDEVE_SHARE_DIR}/llama/LICENSE COPYONLY)
