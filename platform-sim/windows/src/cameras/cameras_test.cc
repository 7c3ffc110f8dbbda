// Virtual cameras: registration seen through enumeration, its scope and lifetime, the
// administrator rule, and the machine without the interface.
#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfvirtualcamera.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <winrt/base.h>

#include <string>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

constexpr wchar_t kSource[] = L"{3E8A41C7-5B20-4F96-8D1E-7C04A9B2F635}";

void SetIntegrity(const char* level) {
    simctl::setProcessIdentity(uint32_t(getpid()), {{"integrity", level}});
}

std::vector<std::wstring> VideoDevices(HRESULT* result = nullptr) {
    winrt::com_ptr<IMFAttributes> query;
    MFCreateAttributes(query.put(), 1);
    query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                   MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFEnumDeviceSources(query.get(), &devices, &count);
    if (result) *result = hr;
    std::vector<std::wstring> names;
    for (UINT32 i = 0; i < count; i++) {
        wchar_t* name = nullptr;
        UINT32 length = 0;
        if (SUCCEEDED(devices[i]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name,
                                                     &length)))
            names.emplace_back(name);
        CoTaskMemFree(name);
        devices[i]->Release();
    }
    CoTaskMemFree(devices);
    return names;
}

HRESULT Create(winrt::com_ptr<IMFVirtualCamera>& camera,
               MFVirtualCameraLifetime lifetime = MFVirtualCameraLifetime_System,
               MFVirtualCameraAccess access = MFVirtualCameraAccess_AllUsers) {
    camera = nullptr;
    return MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, lifetime, access,
                                 L"Orvendelia Camera", kSource, &KSCATEGORY_VIDEO_CAMERA, 1,
                                 camera.put());
}

TEST(Cameras, SystemCameraOutlivesItsObjectUntilRemoved) {
    simctl::Json d = simctl::defaultDescription();
    d["cameras"] = {{"devices", {{{"friendlyName", "Integrated Webcam"}}}}};
    simctl::ScopedMachine machine(d);
    SetIntegrity("high");
    EXPECT_EQ(VideoDevices(), std::vector<std::wstring>{L"Integrated Webcam"});
    winrt::com_ptr<IMFVirtualCamera> camera;
    ASSERT_EQ(Create(camera), S_OK);
    EXPECT_EQ(VideoDevices().size(), 1u);  // described, not registered yet
    ASSERT_EQ(camera->Start(nullptr), S_OK);
    camera = nullptr;
    auto names = VideoDevices();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], L"Orvendelia Camera (Windows Virtual Camera)");
    // A second object for the same camera opens the registration: Remove takes it away.
    ASSERT_EQ(Create(camera), S_OK);
    EXPECT_EQ(camera->Remove(), S_OK);
    EXPECT_EQ(VideoDevices().size(), 1u);
    EXPECT_EQ(camera->Remove(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(camera->Shutdown(), S_OK);
    EXPECT_EQ(camera->Start(nullptr), MF_E_SHUTDOWN);
    auto journal = simctl::journal("cameras");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["call"], "IMFVirtualCamera::Start");
    EXPECT_EQ(journal[1]["call"], "IMFVirtualCamera::Remove");
}

// Friendly names are UTF-16 both ways: a character beyond U+FFFF is a pair in what enumeration
// gives, described or registered, and a name holding a unit above 0xFFFF is refused.
TEST(Cameras, FriendlyNamesAreUtf16) {
    simctl::Json d = simctl::defaultDescription();
    d["cameras"] = {{"devices", {{{"friendlyName", std::string("Cam ") + kEmojiUtf8}}}}};
    simctl::ScopedMachine machine(d);
    SetIntegrity("high");
    winrt::com_ptr<IMFVirtualCamera> camera;
    const std::wstring name = L"Face " + kWideEmoji;
    ASSERT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                    MFVirtualCameraLifetime_System, MFVirtualCameraAccess_AllUsers,
                                    name.c_str(), kSource, nullptr, 0, camera.put()),
              S_OK);
    ASSERT_EQ(camera->Start(nullptr), S_OK);
    EXPECT_EQ(VideoDevices(), (std::vector<std::wstring>{L"Cam " + kWideEmoji,
                                                         name + L" (Windows Virtual Camera)"}));
    EXPECT_EQ(camera->Remove(), S_OK);
    IMFVirtualCamera* refused = nullptr;
    EXPECT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                    MFVirtualCameraLifetime_System, MFVirtualCameraAccess_AllUsers,
                                    (L"Face " + kNotUtf16).c_str(), kSource, nullptr, 0, &refused),
              E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
}

TEST(Cameras, SessionCameraGoesWithItsObjectAndUserCamerasStayTheirs) {
    simctl::ScopedMachine machine;
    SetIntegrity("medium");
    winrt::com_ptr<IMFVirtualCamera> camera;
    // Every user's camera takes an administrator; one's own does not.
    EXPECT_EQ(Create(camera), E_ACCESSDENIED);
    EXPECT_FALSE(camera);
    ASSERT_EQ(Create(camera, MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser),
              S_OK);
    ASSERT_EQ(camera->Start(nullptr), S_OK);
    EXPECT_EQ(VideoDevices().size(), 1u);
    ASSERT_EQ(camera->Stop(), S_OK);
    EXPECT_EQ(VideoDevices().size(), 0u);  // disabled, still registered
    ASSERT_EQ(camera->Start(nullptr), S_OK);
    std::string mine = simctl::processIdentity(uint32_t(getpid()))["userSid"];
    simctl::setProcessIdentity(uint32_t(getpid()), {{"userSid", "S-1-5-21-1-2-3-1999"}});
    EXPECT_EQ(VideoDevices().size(), 0u);  // another user does not see it
    simctl::setProcessIdentity(uint32_t(getpid()), {{"userSid", mine}});
    camera = nullptr;  // the last release ends a session camera
    EXPECT_TRUE(simctl::liveState("cameras")["virtual"].empty());
}

TEST(Cameras, ArgumentsAndTheMachineWithoutTheInterface) {
    {
        simctl::ScopedMachine machine;
        SetIntegrity("high");
        IMFVirtualCamera* camera = nullptr;
        EXPECT_EQ(MFCreateVirtualCamera(
                      MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                      MFVirtualCameraAccess_AllUsers, L"Cam", L"not-a-clsid", nullptr, 0, &camera),
                  E_INVALIDARG);
        EXPECT_EQ(MFCreateVirtualCamera(
                      MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                      MFVirtualCameraAccess_AllUsers, L"Cam", kSource, nullptr, 2, &camera),
                  E_INVALIDARG);
        EXPECT_EQ(camera, nullptr);
        BOOL supported = FALSE;
        EXPECT_EQ(
            MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported),
            S_OK);
        EXPECT_TRUE(supported);
        winrt::com_ptr<IMFAttributes> query;
        MFCreateAttributes(query.put(), 1);
        IMFActivate** devices = nullptr;
        UINT32 count = 7;
        EXPECT_EQ(MFEnumDeviceSources(query.get(), &devices, &count), E_INVALIDARG);
        EXPECT_EQ(count, 0u);
    }
    for (const char* change : {"build", "api"}) {
        simctl::Json d = simctl::defaultDescription();
        if (std::string(change) == "build")
            d["version"] = {{"build", 19045}};
        else
            d["cameras"] = {{"virtualCameraApi", false}};
        simctl::ScopedMachine machine(d);
        SetIntegrity("high");
        BOOL supported = TRUE;
        EXPECT_EQ(
            MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported),
            S_OK);
        EXPECT_FALSE(supported) << change;
        winrt::com_ptr<IMFVirtualCamera> camera;
        EXPECT_EQ(Create(camera), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) << change;
    }
}

}  // namespace
