// The feeder's own checks: it writes only into a frame section that the camera source (a
// service account or an administrator) created, and its Media Foundation start-ups leave the
// thread's COM as they found it.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "camera_system.h"
#include "feeder.h"
#include "frame_section.h"
#include "camera_test_support.h"
#include "platform_sim/control.h"

namespace {

TEST(Feeder, WritesOnlyIntoASectionTheCameraSourceCreated) {
    simctl::ScopedMachine machine;
    simctl::Json me = simctl::processIdentity(uint32_t(getpid()));
    // Another user's program creates the section first to read what the camera would show.
    HANDLE squatter = nullptr;
    uint8_t* view = cameratest::SquatFrameSection(squatter);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(OpenFrameSharedMemory());
    EXPECT_EQ(reinterpret_cast<FrameSectionHeader*>(view)->sequence, 0u);
    UnmapViewOfFile(view);
    CloseHandle(squatter);

    // The camera source's own section (created elevated) is the one the feeder feeds.
    simctl::setProcessIdentity(uint32_t(getpid()), {{"integrity", "high"}});
    FrameSectionMapping source;
    ASSERT_EQ(EnsureFrameSection(source), S_OK);
    simctl::setProcessIdentity(uint32_t(getpid()), me);
    EXPECT_TRUE(OpenFrameSharedMemory());
    Disconnect();
    CloseFrameSection(source);
}

TEST(Feeder, StartingMediaFoundationLeavesTheApartmentAsItWas) {
    simctl::ScopedMachine machine;
    // Already in the multithreaded apartment: the scope's own CoInitializeEx answers S_FALSE,
    // which still counts and is balanced, so one CoUninitialize here ends COM on the thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        MediaFoundationScope scope;
        EXPECT_TRUE(scope.ok());
    }
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // not S_FALSE: it had ended
    CoUninitialize();
    // In another apartment: the scope works there and leaves it alone.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        MediaFoundationScope scope;
        EXPECT_TRUE(scope.ok());
    }
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
