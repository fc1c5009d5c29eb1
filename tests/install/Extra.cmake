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

# The installer in a process of its own, which the kill test kills at random moments.
add_executable(install_runner ${CMAKE_CURRENT_SOURCE_DIR}/runner/InstallRunner.cpp)
target_link_libraries(install_runner PRIVATE kestrelyn_install OpenSSL::Crypto)
add_dependencies(install_tests install_runner)
target_compile_definitions(install_tests PRIVATE INSTALL_RUNNER="$<TARGET_FILE:install_runner>")
