# Build settings of the installer library.

# SHA-256 of the unpatched qemu-system-aarch64 of the supported emulator build. Release
# builds pass the real one; the default is the digest of the simulator's stand-in
# (tools/simulator/qemu-system), which the install tests check against the generator.
set(KESTRELYN_EMULATOR_SOURCE_SHA256 "2522085ed27154e4b11c0d4b5738202d0ca5d630bd03e4a10e7dffe33b2dd057"
  CACHE STRING "SHA-256 of the unpatched emulator machine executable")
if(NOT KESTRELYN_EMULATOR_SOURCE_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "KESTRELYN_EMULATOR_SOURCE_SHA256 must be lower-case hex")
endif()
string(LENGTH "${KESTRELYN_EMULATOR_SOURCE_SHA256}" _kestrelyn_digest_length)
if(NOT _kestrelyn_digest_length EQUAL 64)
  message(FATAL_ERROR "KESTRELYN_EMULATOR_SOURCE_SHA256 must be 64 hex characters")
endif()

function(kestrelyn_install_settings target)
  target_compile_definitions(${target} PRIVATE
    KESTRELYN_EMULATOR_SOURCE_SHA256="${KESTRELYN_EMULATOR_SOURCE_SHA256}")
endfunction()
