# The application bundle is laid out the same way on every host, so the launcher
# finds its resources relative to its own executable everywhere.
set(KESTRELYN_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Kestrelyn.app")
set(KESTRELYN_BUNDLE_CONTENTS "${KESTRELYN_BUNDLE_DIR}/Contents")
set(KESTRELYN_BUNDLE_MACOS "${KESTRELYN_BUNDLE_CONTENTS}/MacOS")
set(KESTRELYN_BUNDLE_RESOURCES "${KESTRELYN_BUNDLE_CONTENTS}/Resources")
set(KESTRELYN_BUNDLE_HELPERS "${KESTRELYN_BUNDLE_CONTENTS}/Helpers")
file(MAKE_DIRECTORY "${KESTRELYN_BUNDLE_MACOS}" "${KESTRELYN_BUNDLE_RESOURCES}" "${KESTRELYN_BUNDLE_HELPERS}")

# Places an executable target at Contents/Helpers/<name> of the bundle.
function(kestrelyn_bundle_helper target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KESTRELYN_BUNDLE_HELPERS}")
endfunction()

# Copies a file or folder into Contents/Resources whenever it changes.
function(kestrelyn_bundle_resource target source)
  get_filename_component(name "${source}" NAME)
  if(IS_DIRECTORY "${source}")
    file(GLOB_RECURSE deps CONFIGURE_DEPENDS "${source}/*")
    add_custom_command(OUTPUT "${KESTRELYN_BUNDLE_RESOURCES}/${name}.stamp"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${KESTRELYN_BUNDLE_RESOURCES}/${name}"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${source}" "${KESTRELYN_BUNDLE_RESOURCES}/${name}"
      COMMAND ${CMAKE_COMMAND} -E touch "${KESTRELYN_BUNDLE_RESOURCES}/${name}.stamp"
      DEPENDS ${deps} VERBATIM)
    target_sources(${target} PRIVATE "${KESTRELYN_BUNDLE_RESOURCES}/${name}.stamp")
  else()
    add_custom_command(OUTPUT "${KESTRELYN_BUNDLE_RESOURCES}/${name}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${KESTRELYN_BUNDLE_RESOURCES}/${name}"
      DEPENDS "${source}" VERBATIM)
    target_sources(${target} PRIVATE "${KESTRELYN_BUNDLE_RESOURCES}/${name}")
  endif()
endfunction()

# Adds a GoogleTest executable under CTest. Usage:
#   kestrelyn_add_test(name SOURCES a.cpp ... LIBRARIES lib ... [LABELS l ...] [RESOURCE_LOCK r] [QT_MAIN])
# QT_MAIN runs the tests inside a QCoreApplication (for queues, timers and queued calls).
# RESOURCE_LOCK keeps the suite's tests from running beside others that hold the same lock
# (for example the suites that type keys into synchronous X key grabs). Suites that start the
# simulated emulator need none: each test tells its own processes apart by its own folders.
# PRIVATE_NETWORK runs each test in a network namespace of its own (in-private-network): the
# real adb and the emulator it reaches use fixed ports.
function(kestrelyn_test_in_private_network target)
  # gtest_discover_tests lists and runs the tests through the target's emulator command; call
  # this before it.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR $<TARGET_FILE:in-private-network>)
  add_dependencies(${target} in-private-network)
endfunction()

function(kestrelyn_add_test name)
  cmake_parse_arguments(T "QT_MAIN;PRIVATE_NETWORK" "RESOURCE_LOCK" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_PRIVATE_NETWORK)
    kestrelyn_test_in_private_network(${name})
  endif()
  if(T_QT_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} kestrelyn_qt_test_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main)
  endif()
  # Tests find the source and build trees through kestrelyn_test_support's compiled-in defaults.
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order. The build checks
# the list again on every run, so a new subsystem folder re-configures it by itself.
function(kestrelyn_add_subfolders)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(children)
  foreach(list ${lists})
    get_filename_component(child ${list} DIRECTORY)
    list(APPEND children ${child})
  endforeach()
  list(SORT children)
  foreach(child ${children})
    add_subdirectory(${child})
  endforeach()
endfunction()
