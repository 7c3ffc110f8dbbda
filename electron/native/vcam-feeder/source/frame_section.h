// The frame section shared by the camera source (which creates it and reads frames) and the
// feeder (which opens it and publishes frames): its header, the picture layout and the
// lock-free protocol of one writer at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr wchar_t kFrameSectionName[] = L"Global\\OrvendeliaCameraFrame_v1";
inline constexpr uint32_t kFrameMagic = 0x4F564341;  // "OVCA"
inline constexpr uint32_t kFrameVersion = 1;
inline constexpr uint32_t kFrameWidth = 1920;
inline constexpr uint32_t kFrameHeight = 1080;
inline constexpr uint32_t kFrameStride = 1920;
inline constexpr uint32_t kFrameRows = kFrameHeight + kFrameHeight / 2;  // luma, then chroma
inline constexpr uint32_t kFrameBytes = kFrameStride * kFrameRows;       // 3110400
inline constexpr size_t kFrameSlotOffset = 64;
inline constexpr size_t kFrameSectionSize = kFrameSlotOffset + 2 * size_t(kFrameBytes);
inline constexpr uint8_t kPlaceholderLuma = 40;
inline constexpr uint8_t kPlaceholderChroma = 128;
// A published frame is delivered for this long, then the placeholder replaces it.
inline constexpr uint64_t kFrameFreshMs = 1000;

struct FrameSectionHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t frameBytes;
    uint64_t sequence;     // (publishes << 1) | slot of the latest frame; atomic only
    uint64_t timestampMs;  // GetTickCount64 at the latest publish; atomic only
    // The writers' claim, which the reader never looks at: 0 while no writer publishes, else
    // the publishing writer's process id (upper 32 bits) and the low 32 bits of the tick count
    // when it took the claim. Atomic only.
    uint64_t writerClaim;
    uint8_t reserved[16];
};
static_assert(sizeof(FrameSectionHeader) == 64);
static_assert(offsetof(FrameSectionHeader, magic) == 0);
static_assert(offsetof(FrameSectionHeader, version) == 4);
static_assert(offsetof(FrameSectionHeader, width) == 8);
static_assert(offsetof(FrameSectionHeader, height) == 12);
static_assert(offsetof(FrameSectionHeader, stride) == 16);
static_assert(offsetof(FrameSectionHeader, frameBytes) == 20);
static_assert(offsetof(FrameSectionHeader, sequence) == 24);
static_assert(offsetof(FrameSectionHeader, timestampMs) == 32);
static_assert(offsetof(FrameSectionHeader, writerClaim) == 40);
static_assert(offsetof(FrameSectionHeader, reserved) == 48);
static_assert(kFrameBytes == 3110400 && kFrameSectionSize == 6220864);

// The section as one holder sees it: its mapping handle and its view of the whole section.
struct FrameSectionMapping {
    HANDLE handle = nullptr;
    uint8_t* view = nullptr;
};

bool IsFrameHeaderValid(const FrameSectionHeader* header);

// Writes the placeholder picture (luma 40, chroma 128) into 1620 rows of 1920 bytes at `pitch`;
// bytes of a row past 1920 are left as they are.
void FillPlaceholderFrame(uint8_t* destination, size_t pitch);

// Slot `index` (0 or 1) of a mapped section.
inline uint8_t* FrameSlot(uint8_t* view, uint64_t index) {
    return view + kFrameSlotOffset + size_t(index & 1) * kFrameBytes;
}

// S_OK when the section behind `section` is owned by LocalSystem, LocalService or the
// Administrators (whoever created it decides its DACL and what it holds); E_ACCESSDENIED when
// someone else owns it, or the failure of reading its owner.
HRESULT CheckFrameSectionOwner(HANDLE section);

// Camera source: makes sure `mapping` holds a view of a section with a valid header, creating
// and initialising the section when needed. On failure the mapping holds nothing.
HRESULT EnsureFrameSection(FrameSectionMapping& mapping);
// Camera source: fills the destination with the newest fresh frame or the placeholder. The
// destination holds 1620 rows of at least 1920 bytes at a pitch of at least 1920.
void CopyNewestFrame(FrameSectionMapping& mapping, uint8_t* destination, size_t pitch);
void CloseFrameSection(FrameSectionMapping& mapping);

// A writer's claim older than this may be taken over, even when its process still runs: that
// writer has hung (or its id now names another process). Far longer than any composition.
inline constexpr uint64_t kWriterClaimStaleMs = 5000;

// Feeder: composes a frame into the free slot of a mapped section (`compose` gets the slot's
// 3110400 bytes and reports success) and publishes it, holding the writers' claim meanwhile, so
// that a second writer (another feeder, in another process or session) cannot write the same
// slot. False, with nothing published, when composing failed or another writer holds the claim
// (a writer never waits for another); a claim whose process is gone, or that is older than
// kWriterClaimStaleMs, is taken over. The claim is let go however composing ends, also when it
// throws (the exception then passes on).
bool PublishFrame(uint8_t* view, const std::function<bool(uint8_t* slot)>& compose);
