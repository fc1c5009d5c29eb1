# The emulator patch tests run against the simulator's generated emulator executable
# and its codesign stand-in.
add_dependencies(install_tests kestrelyn_sim_codesign kestrelyn_sim_make_qemu_system)
target_compile_definitions(install_tests PRIVATE
  KESTRELYN_TEST_CODESIGN="$<TARGET_FILE:kestrelyn_sim_codesign>"
  KESTRELYN_TEST_MAKE_QEMU_SYSTEM="$<TARGET_FILE:kestrelyn_sim_make_qemu_system>"
  KESTRELYN_TEST_ENTITLEMENTS="${CMAKE_SOURCE_DIR}/resources/QEMU-Hypervisor.entitlements")

# Device provisioning runs against the simulator's emulator, adb and qemu-img.
target_link_libraries(install_tests PRIVATE kestrelyn_simulator_support)

# The installation pipeline downloads from real nginx through the real curl.
target_link_libraries(install_tests PRIVATE kestrelyn_sdk_server_support)

# The kill test runs the real launcher's install command in the simulator's world (the SDK
# server, the web API, the simulated Mac's tools) and kills it at random moments.
add_dependencies(install_tests Kestrelyn kestrelyn_api_tool simulator_host_tools)
target_compile_definitions(install_tests PRIVATE
  KESTRELYN_EXECUTABLE="$<TARGET_FILE:Kestrelyn>"
  KESTRELYN_API_TOOL="$<TARGET_FILE:kestrelyn_api_tool>"
  KESTRELYN_SIMULATOR_HOST_TOOLS="${KESTRELYN_SIMULATOR_HOST_TOOLS}")
