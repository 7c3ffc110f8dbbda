// The service control manager's client side: opens checked against the service's DACL, controls
// delivered to running services only.
#include <windows.h>

#include <winsvc.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

Json servicesMachine() {
    Json d = simctl::defaultDescription();
    d["services"] = Json::parse(R"([{"name": "OrvendeliaService"}])");
    return d;
}

TEST(Services, TheConsoleUserMayNotSendUserDefinedControls) {
    simctl::ScopedMachine machine(servicesMachine());
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    EXPECT_FAILS_WITH(OpenServiceW(manager, L"Missing", SERVICE_USER_DEFINED_CONTROL),
                      SC_HANDLE(nullptr), ERROR_SERVICE_DOES_NOT_EXIST);
    // The console user may not send user-defined controls.
    EXPECT_FAILS_WITH(OpenServiceW(manager, L"OrvendeliaService", SERVICE_USER_DEFINED_CONTROL),
                      SC_HANDLE(nullptr), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST(Services, UserDefinedControlsReachARunningService) {
    simctl::ScopedMachine machine(servicesMachine());
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", "C:\\agent.exe"},
                                                    {"userSid", "S-1-5-18"},
                                                    {"sessionId", 1},
                                                    {"integrity", "system"}});
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"orvendeliaservice", SERVICE_USER_DEFINED_CONTROL);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_FAILS_WITH(ControlService(service, 128, &status), FALSE, ERROR_SERVICE_NOT_ACTIVE);
    simctl::setLive("/services/OrvendeliaService", {{"running", true}});
    EXPECT_TRUE(ControlService(service, 128, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    // Only the access the handle was opened with.
    EXPECT_FAILS_WITH(ControlService(service, SERVICE_CONTROL_STOP, &status), FALSE,
                      ERROR_ACCESS_DENIED);
    EXPECT_FAILS_WITH(ControlService(service, 3, &status), FALSE, ERROR_INVALID_SERVICE_CONTROL);
    auto controls = simctl::journal("serviceControls");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]["service"], "OrvendeliaService");
    EXPECT_EQ(controls[0]["control"], 128);
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FAILS_WITH(CloseServiceHandle(manager), FALSE, ERROR_INVALID_HANDLE);
}

}  // namespace
