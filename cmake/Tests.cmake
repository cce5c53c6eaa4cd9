# One GoogleTest executable per folder under tests/ (shared fakes and media scripts excepted).
# Files named *_gui_test.cpp form a second executable labelled "gui", which test.sh runs under Xvfb.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VEDEVE_FAKE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fakes/*.cpp)
file(GLOB VEDEVE_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(vedeve_testkit STATIC ${VEDEVE_SUPPORT_SOURCES} ${VEDEVE_FAKE_SOURCES})
target_include_directories(vedeve_testkit PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vedeve_testkit PUBLIC vedeve GTest::gtest GTest::gmock PkgConfig::HTTPLIB)
target_compile_options(vedeve_testkit PRIVATE ${VEDEVE_WARNINGS})
# The tree's own paths reach tests through testkit::source_dir() and its siblings, compiled into one
# file, so no other file's compile line names this clone.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/support/build_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  VEDEVE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VEDEVE_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")

# Every test program starts from the testkit's main, which seals the remote addresses first.
add_library(vedeve_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/main/sealed_main.cpp)
target_link_libraries(vedeve_test_main PUBLIC vedeve_testkit GTest::gtest)
target_compile_options(vedeve_test_main PRIVATE ${VEDEVE_WARNINGS})

function(vedeve_add_test_exe name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vedeve_test_main)
  target_compile_options(${name} PRIVATE ${VEDEVE_WARNINGS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 600 ${VEDEVE_TEST_PROPERTIES_${name}})
endfunction()

# Further properties of one folder's tests, by executable.
# The browser sign-in's tests bind the build's fixed loopback ports: one at a time.
set(VEDEVE_TEST_PROPERTIES_test_signin RESOURCE_LOCK signin_ports)

file(GLOB VEDEVE_TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir IN LISTS VEDEVE_TEST_DIRS)
  get_filename_component(module ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR module MATCHES "^(fakes|support|media|e2e)$")
    continue()
  endif()
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(gui_tests ${all_tests})
  list(FILTER gui_tests INCLUDE REGEX "_gui_test\\.cpp$")
  list(FILTER all_tests EXCLUDE REGEX "_gui_test\\.cpp$")
  if(all_tests)
    vedeve_add_test_exe(test_${module} unit ${all_tests})
  endif()
  if(gui_tests)
    vedeve_add_test_exe(test_${module}_gui gui ${gui_tests})
  endif()
endforeach()

# The framework's fakes as a process of their own, for test-host tests and benchmarks.
add_executable(fake-service ${CMAKE_SOURCE_DIR}/tests/fakes/tool/fake_service.cpp)
target_link_libraries(fake-service PRIVATE vedeve_testkit)
target_compile_options(fake-service PRIVATE ${VEDEVE_WARNINGS})
set_target_properties(fake-service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# Checks of the build itself (settings, layout, fetch steps), as scripts; 77 means skipped.
file(GLOB VEDEVE_BUILD_CHECKS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/build/*_test.sh)
foreach(script IN LISTS VEDEVE_BUILD_CHECKS)
  get_filename_component(check ${script} NAME_WE)
  add_test(NAME build.${check} COMMAND ${script})
  set_tests_properties(build.${check} PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 600
    ENVIRONMENT "VEDEVE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endforeach()

# The self-update probe, built as two versions: the older one installs the newer and restarts
# into it, for the updater's real-restart test.
foreach(version IN ITEMS 0.2.7 0.2.8)
  add_executable(update-probe-${version} ${CMAKE_SOURCE_DIR}/tests/updater/probe/restart_probe.cpp)
  target_link_libraries(update-probe-${version} PRIVATE vedeve)
  target_compile_options(update-probe-${version} PRIVATE ${VEDEVE_WARNINGS})
  target_compile_definitions(update-probe-${version} PRIVATE PROBE_VERSION="${version}")
  set_target_properties(update-probe-${version} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_updater update-probe-${version})
endforeach()

# Writes a culled job into a data folder before the test host starts (the cull screen's
# end-to-end checks and benchmark).
add_executable(culled-job ${CMAKE_SOURCE_DIR}/tests/support/tool/culled_job.cpp)
target_link_libraries(culled-job PRIVATE vedeve_testkit)
target_compile_options(culled-job PRIVATE ${VEDEVE_WARNINGS})
set_target_properties(culled-job PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The stand-in for llama.cpp's server: tests copy it as "llama-server" into a candidate folder.
add_executable(fake-llama-server ${CMAKE_SOURCE_DIR}/tests/fakes/tool/fake_llama_server.cpp)
target_link_libraries(fake-llama-server PRIVATE vedeve_testkit)
target_compile_options(fake-llama-server PRIVATE ${VEDEVE_WARNINGS})
set_target_properties(fake-llama-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_llama fake-llama-server)
# The real-server test makes its tiny models with the bundle's gguf-py kept beside the server.
target_compile_definitions(test_llama PRIVATE VEDEVE_LLAMA_DIR="${VEDEVE_LLAMA_DIR}")
# The judge tests run the same stand-in.
add_dependencies(test_judge fake-llama-server)
