# What the system's Windows code is built against.
#
# win_platform: the platform's headers and libraries. Under the simulation (a Linux build) that is
# platform-sim; in a Windows build it is the Windows SDK, where a mingw-w64 build takes what
# mingw-w64 lacks of the current SDK from windows-sdk-compat/.
# win_entry: the C runtime's entry for programs with wmain or wWinMain.
#
# Every Windows target is built with NOMINMAX (the SDK's windows.h otherwise defines min and max
# as macros) and with the wide-character API as the default. The programs run on Windows 10 and
# look up what later versions added when they need it, so the headers are asked for every
# declaration up to Windows 11 (NTDDI_WIN10_CO); without NTDDI_VERSION the SDK would take the
# first Windows 10 from _WIN32_WINNT and hide the rest.

if(NOT WIN32)
  # platform-sim has its own projection of the Windows Runtime classes the system uses.
  set(ORV_WINRT_PROJECTION ON)
  add_library(win_platform ALIAS platform_sim_windows)
  add_library(win_entry ALIAS platform_sim_main)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/WindowsCppWinRT.cmake)

add_library(win_platform INTERFACE)
target_compile_definitions(win_platform INTERFACE
  NOMINMAX UNICODE _UNICODE WINVER=0x0A00 _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A00000B)
if(MINGW OR ORV_COMPILE_ONLY)
  target_include_directories(win_platform SYSTEM INTERFACE
    ${PROJECT_SOURCE_DIR}/windows-sdk-compat/include)
endif()
if(ORV_CPPWINRT_INCLUDE)
  target_include_directories(win_platform SYSTEM INTERFACE ${ORV_CPPWINRT_INCLUDE})
endif()
# The linker takes from an import library only the entries a binary calls, so one list serves
# every deliverable: each imports just the DLLs it uses. C++/WinRT's base declares the Windows
# Runtime's activation and error functions without asking for their library: runtimeobject.
target_link_libraries(win_platform INTERFACE
  runtimeobject kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 uuid comctl32 dwmapi wtsapi32 userenv
  crypt32 wintrust winmm cfgmgr32 mfplat mf mfuuid d3d11 dxgi strmiids)

add_library(win_entry INTERFACE)
if(MINGW)
  # wmain and wWinMain are the entries of mingw-w64's Unicode start-up code.
  target_link_options(win_entry INTERFACE -municode)
endif()

# ORV_COMPILE_ONLY (the ARM64 build): every translation unit is compiled, nothing is linked; each
# link step writes an empty file in place of its binary.
if(ORV_COMPILE_ONLY)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "<CMAKE_COMMAND> -E touch <TARGET>")
  endforeach()
endif()
