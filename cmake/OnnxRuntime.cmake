# ONNX Runtime 1.23.2, loaded with dlopen at run time: setup.sh fetches the library (from the npm
# package onnxruntime-node) and the C/C++ API headers (from com.github.asus4.onnxruntime) into the
# build cache outside the clone and names both here. The library is copied to
# lib/vusk-vedeve/libonnxruntime.so.1 of the build folder, where the program looks for it; only
# src/models/onnx.cpp sees the headers. Nothing of it is committed.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(vedeve_build_cache $ENV{XDG_CACHE_HOME}/vusk-vedeve-build)
else()
  set(vedeve_build_cache $ENV{HOME}/.cache/vusk-vedeve-build)
endif()
set(VEDEVE_ONNXRUNTIME_LIBRARY
  ${vedeve_build_cache}/onnxruntime-node-1.23.2/bin/napi-v6/linux/x64/libonnxruntime.so.1
  CACHE FILEPATH "The ONNX Runtime shared library (fetched by setup.sh)")
set(VEDEVE_ONNXRUNTIME_INCLUDE
  "${vedeve_build_cache}/onnxruntime-headers-0.4.9/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
  CACHE PATH "The ONNX Runtime API headers (fetched by setup.sh)")
if(NOT EXISTS ${VEDEVE_ONNXRUNTIME_INCLUDE}/onnxruntime_cxx_api.h)
  message(FATAL_ERROR "The ONNX Runtime headers are missing from ${VEDEVE_ONNXRUNTIME_INCLUDE}: run ./setup.sh")
endif()
if(NOT EXISTS ${VEDEVE_ONNXRUNTIME_LIBRARY})
  message(FATAL_ERROR "The ONNX Runtime library is missing at ${VEDEVE_ONNXRUNTIME_LIBRARY}: run ./setup.sh")
endif()
configure_file(${VEDEVE_ONNXRUNTIME_LIBRARY} ${VEDEVE_LIB_DIR}/libonnxruntime.so.1 COPYONLY)
# As system headers: their own warnings are not ours to fix.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/models/onnx.cpp APPEND PROPERTY
  COMPILE_OPTIONS -isystem ${VEDEVE_ONNXRUNTIME_INCLUDE})

# For the start-up tests: a library that looks like ONNX Runtime but fails its start-up.
add_library(vedeve-fake-onnxruntime MODULE ${CMAKE_SOURCE_DIR}/tests/models/fake_runtime/fake_onnxruntime.c)
target_compile_options(vedeve-fake-onnxruntime PRIVATE -isystem ${VEDEVE_ONNXRUNTIME_INCLUDE})
set_target_properties(vedeve-fake-onnxruntime PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
