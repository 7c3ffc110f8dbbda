# C++/WinRT: the Windows SDK's projection of the Windows Runtime, which the capture helper, the
# agent's capture, the camera source and the Wi-Fi Direct helper are written against.
#
# A build with the Windows SDK (MSVC or clang-cl on Windows) finds it on the SDK's include path.
# A mingw-w64 build takes it from the SDK's NuGet package, Microsoft.Windows.SDK.CPP, which
# scripts/install-deps.sh restores at the version of scripts/windows-sdk/windows-sdk.csproj:
# cmake/cppwinrt_view.sh lays the projection out under the names it is included by, with the
# few SDK headers it needs (the Numerics helpers over DirectXMath, the Direct3D 11 interop
# header), in the build folder. The SDK's own um and shared folders never go on the include
# path: mingw-w64's headers stay the ones every other name resolves to.
#
# Sets ORV_WINRT_PROJECTION when the projection is there; win_platform then carries it.

set(ORV_WINDOWS_SDK_CPP_VERSION 10.0.26100.9169)
set(orv_sdk_version 10.0.26100.0)

if(MSVC)
  set(ORV_WINRT_PROJECTION ON)
  return()
endif()

if(DEFINED ENV{NUGET_PACKAGES})
  set(orv_nuget_packages "$ENV{NUGET_PACKAGES}")
else()
  set(orv_nuget_packages "$ENV{HOME}/.nuget/packages")
endif()
set(ORV_WINDOWS_SDK_CPP
  "${orv_nuget_packages}/microsoft.windows.sdk.cpp/${ORV_WINDOWS_SDK_CPP_VERSION}/c/Include/${orv_sdk_version}"
  CACHE PATH "The Include/<version> folder of the Windows SDK's C++ package (Microsoft.Windows.SDK.CPP)")

if(NOT EXISTS "${ORV_WINDOWS_SDK_CPP}/cppwinrt/winrt/base.h")
  set(orv_missing
    "The Windows SDK's C++/WinRT headers are not in ${ORV_WINDOWS_SDK_CPP}. OrvendeliaCapture, "
    "OrvendeliaWifiDirect, OrvendeliaSecureAgent and OrvendeliaCameraSource are written against "
    "them and are left out of this build. scripts/install-deps.sh restores them with the .NET "
    "client (dotnet) as the NuGet package Microsoft.Windows.SDK.CPP ${ORV_WINDOWS_SDK_CPP_VERSION}, "
    "or set ORV_WINDOWS_SDK_CPP to the Include/<version> folder of a Windows SDK that has cppwinrt.")
  string(JOIN "" orv_missing ${orv_missing})
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${orv_missing}")
  endif()
  message(WARNING "${orv_missing}")
  set(ORV_WINRT_PROJECTION OFF)
  return()
endif()

# The headers of the SDK taken beside the projection, under the names they are included by.
# base.h includes DirectXMath under its lower-case name and the Numerics helpers under the other:
# on Windows both are the SDK's one header, so here both names lead to it (mingw-w64's own
# directxmath.h declares only part of the library and cannot stand beside it).
set(orv_sdk_headers
  windowsnumerics.impl.h WindowsNumerics.inl
  directxmath.h DirectXMath.h DirectXMathConvert.inl DirectXMathMatrix.inl DirectXMathMisc.inl
  DirectXMathVector.inl
  windows.graphics.directx.direct3d11.interop.h)

set(orv_view "${CMAKE_BINARY_DIR}/cppwinrt")
set(orv_view_key "${ORV_WINDOWS_SDK_CPP};${orv_sdk_headers}")
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/cppwinrt_view.sh" orv_view_script)
string(APPEND orv_view_key ";${orv_view_script}")
if(NOT EXISTS "${orv_view}/.key" OR NOT EXISTS "${orv_view}/winrt/base.h")
  set(orv_view_stale ON)
else()
  file(READ "${orv_view}/.key" orv_view_old_key)
  if(NOT orv_view_old_key STREQUAL orv_view_key)
    set(orv_view_stale ON)
  endif()
endif()
if(orv_view_stale)
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/cppwinrt_view.sh" "${ORV_WINDOWS_SDK_CPP}" "${orv_view}"
            ${orv_sdk_headers}
    RESULT_VARIABLE orv_view_result)
  if(NOT orv_view_result EQUAL 0)
    message(FATAL_ERROR "Could not lay out the C++/WinRT headers of ${ORV_WINDOWS_SDK_CPP}")
  endif()
  file(WRITE "${orv_view}/.key" "${orv_view_key}")
endif()

set(ORV_CPPWINRT_INCLUDE "${orv_view}")
set(ORV_WINRT_PROJECTION ON)
