# The product ships for Windows on ARM64. The x64 Windows build also compiles every Windows
# translation unit for ARM64 (cmake/toolchains/windows-arm64-clang.cmake), in a build of its own
# under arm64/, so that code only x86 can build fails this build too.
option(ORV_WINDOWS_ARM64 "Compile the Windows sources for ARM64 as well" ON)
if(NOT ORV_WINDOWS_ARM64 OR ORV_COMPILE_ONLY OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
  return()
endif()
include(ExternalProject)
ExternalProject_Add(windows_arm64_compile
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/arm64
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/windows-arm64-clang.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DORV_WINDOWS_PACKAGES=${ORV_WINDOWS_PACKAGES}
    -DORV_WINDOWS_SDK_CPP=${ORV_WINDOWS_SDK_CPP}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
