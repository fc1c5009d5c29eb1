# Toolchain for the guest layer's Android build: AArch64 (arm64-v8a), API level 30,
# the NDK's static libc++ so the library needs nothing beyond the platform's libc,
# libm, libdl and liblog. Point it at an NDK (r26 or newer) with -DANDROID_NDK=<dir>
# or the ANDROID_NDK_HOME / ANDROID_NDK_ROOT environment variable.
if(NOT ANDROID_NDK)
  if(DEFINED ENV{ANDROID_NDK_HOME})
    set(ANDROID_NDK "$ENV{ANDROID_NDK_HOME}")
  elseif(DEFINED ENV{ANDROID_NDK_ROOT})
    set(ANDROID_NDK "$ENV{ANDROID_NDK_ROOT}")
  endif()
endif()
if(NOT ANDROID_NDK OR NOT EXISTS "${ANDROID_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "No Android NDK: pass -DANDROID_NDK=<ndk folder> or set ANDROID_NDK_HOME")
endif()
# try_compile projects re-read this file; hand them the NDK location too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_NDK)

set(ANDROID_ABI arm64-v8a CACHE STRING "Android ABI")
set(ANDROID_PLATFORM android-30 CACHE STRING "Minimum Android API level")
set(ANDROID_STL c++_static CACHE STRING "C++ runtime")
include("${ANDROID_NDK}/build/cmake/android.toolchain.cmake")
