// The frame section protocol. One writer fills the slot that does not hold the latest frame and
// then flips the sequence; a reader copies the slot the sequence names and reads the sequence
// again, so a publish during its copy (the only way the slot it copies can change) is seen and
// the copy retried. Writers take a claim in the header first, so that two of them (two feeders
// at once) never fill the same slot; one that finds the claim held drops its frame. No lock
// spans the two sides and neither waits for the other.
#include "frame_section.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kCopyAttempts = 3;

std::atomic_ref<uint64_t> SequenceOf(uint8_t* view) {
    return std::atomic_ref<uint64_t>(reinterpret_cast<FrameSectionHeader*>(view)->sequence);
}
std::atomic_ref<uint64_t> TimestampOf(uint8_t* view) {
    return std::atomic_ref<uint64_t>(reinterpret_cast<FrameSectionHeader*>(view)->timestampMs);
}
std::atomic_ref<uint64_t> ClaimOf(uint8_t* view) {
    return std::atomic_ref<uint64_t>(reinterpret_cast<FrameSectionHeader*>(view)->writerClaim);
}
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the header's atomics must be valid across processes");

void InitialiseSection(uint8_t* view) {
    std::memset(view, 0, kFrameSectionSize);
    auto* header = reinterpret_cast<FrameSectionHeader*>(view);
    header->magic = kFrameMagic;
    header->version = kFrameVersion;
    header->width = kFrameWidth;
    header->height = kFrameHeight;
    header->stride = kFrameStride;
    header->frameBytes = kFrameBytes;
    FillPlaceholderFrame(FrameSlot(view, 0), kFrameStride);
    FillPlaceholderFrame(FrameSlot(view, 1), kFrameStride);
}

void CopySlot(const uint8_t* slot, uint8_t* destination, size_t pitch) {
    if (pitch == kFrameStride) {
        std::memcpy(destination, slot, kFrameBytes);
        return;
    }
    for (uint32_t row = 0; row < kFrameRows; row++)
        std::memcpy(destination + row * pitch, slot + size_t(row) * kFrameStride, kFrameStride);
}

// Interactive users read and write frames (the feeder runs in the user's session); only the
// service accounts and administrators own the section.
constexpr wchar_t kFrameSectionSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;LS)(A;;GRGW;;;IU)(A;;GRGW;;;BA)";

// Whether the process that holds a claim has ended: no process has its id any more, or its
// process object is signalled. A process that may not be opened (another user's) still runs.
bool ClaimHolderGone(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Takes the writers' claim for this process: when it is free, or held by a writer that is gone
// or has held it longer than kWriterClaimStaleMs. `mine` is the value it holds while it is ours.
bool TakeWriterClaim(uint8_t* view, uint64_t& mine) {
    const DWORD me = GetCurrentProcessId();
    const uint64_t now = GetTickCount64();
    mine = uint64_t(me) << 32 | (now & 0xFFFFFFFFu);
    auto claim = ClaimOf(view);
    uint64_t seen = 0;
    if (claim.compare_exchange_strong(seen, mine, std::memory_order_seq_cst)) return true;
    // Ages a little in the past or the future (another process read the tick count just after
    // this one) are both recent; the low 32 bits wrap only after 49 days.
    const int32_t age = int32_t(uint32_t(now) - uint32_t(seen));
    const DWORD holder = DWORD(seen >> 32);
    const bool stale =
        age >= int32_t(kWriterClaimStaleMs) || (holder != me && ClaimHolderGone(holder));
    return stale && claim.compare_exchange_strong(seen, mine, std::memory_order_seq_cst);
}

}  // namespace

HRESULT CheckFrameSectionOwner(HANDLE section) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD status = GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                   nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                             IsWellKnownSid(owner, WinLocalServiceSid) ||
                             IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    return trusted ? S_OK : E_ACCESSDENIED;
}

bool IsFrameHeaderValid(const FrameSectionHeader* header) {
    return header && header->magic == kFrameMagic && header->version == kFrameVersion &&
           header->width == kFrameWidth && header->height == kFrameHeight &&
           header->stride == kFrameStride && header->frameBytes == kFrameBytes;
}

void FillPlaceholderFrame(uint8_t* destination, size_t pitch) {
    for (uint32_t row = 0; row < kFrameHeight; row++)
        std::memset(destination + row * pitch, kPlaceholderLuma, kFrameWidth);
    uint8_t* chroma = destination + size_t(kFrameHeight) * pitch;
    for (uint32_t row = 0; row < kFrameHeight / 2; row++)
        std::memset(chroma + row * pitch, kPlaceholderChroma, kFrameWidth);
}

void CloseFrameSection(FrameSectionMapping& mapping) {
    if (mapping.view) UnmapViewOfFile(mapping.view);
    if (mapping.handle) CloseHandle(mapping.handle);
    mapping = FrameSectionMapping{};
}

HRESULT EnsureFrameSection(FrameSectionMapping& mapping) {
    if (mapping.view && IsFrameHeaderValid(reinterpret_cast<FrameSectionHeader*>(mapping.view)))
        return S_OK;
    CloseFrameSection(mapping);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFrameSectionSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;

    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                       DWORD(kFrameSectionSize), kFrameSectionName);
    DWORD created = GetLastError();
    LocalFree(descriptor);
    if (!handle) return HRESULT_FROM_WIN32(created);
    bool existed = created == ERROR_ALREADY_EXISTS;
    // A section that someone else created first would let its creator choose what the camera
    // shows (and change its DACL at will): use it only when a service account or the
    // administrators own it, as they do when a camera source created it.
    if (existed) {
        HRESULT owner = CheckFrameSectionOwner(handle);
        if (FAILED(owner)) {
            CloseHandle(handle);
            return owner;
        }
    }
    auto* view = static_cast<uint8_t*>(
        MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kFrameSectionSize));
    if (!view) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        CloseHandle(handle);
        return hr;
    }
    if (!existed || !IsFrameHeaderValid(reinterpret_cast<FrameSectionHeader*>(view)))
        InitialiseSection(view);
    mapping.handle = handle;
    mapping.view = view;
    return S_OK;
}

void CopyNewestFrame(FrameSectionMapping& mapping, uint8_t* destination, size_t pitch) {
    if (FAILED(EnsureFrameSection(mapping)) ||
        !IsFrameHeaderValid(reinterpret_cast<FrameSectionHeader*>(mapping.view))) {
        FillPlaceholderFrame(destination, pitch);
        return;
    }
    uint8_t* view = mapping.view;
    uint64_t stamp = TimestampOf(view).load(std::memory_order_seq_cst);
    uint64_t now = GetTickCount64();
    if (int64_t(stamp) < 1 || now < stamp || now - stamp >= kFrameFreshMs) {
        FillPlaceholderFrame(destination, pitch);
        return;
    }
    for (int attempt = 0; attempt < kCopyAttempts; attempt++) {
        uint64_t before = SequenceOf(view).load(std::memory_order_seq_cst);
        CopySlot(FrameSlot(view, before), destination, pitch);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        uint64_t after = SequenceOf(view).load(std::memory_order_seq_cst);
        if (before == after) return;
    }
    FillPlaceholderFrame(destination, pitch);
}

bool PublishFrame(uint8_t* view, const std::function<bool(uint8_t* slot)>& compose) {
    uint64_t mine = 0;
    if (!TakeWriterClaim(view, mine)) return false;
    // Let go on every way out: composing may throw (memory running out), and a claim left
    // behind would make every writer on the machine drop its frames until it went stale.
    struct ClaimRelease {
        uint8_t* view;
        uint64_t mine;
        ~ClaimRelease() {
            ClaimOf(view).compare_exchange_strong(mine, 0, std::memory_order_seq_cst);
        }
    } release{view, mine};
    uint64_t sequence = SequenceOf(view).load(std::memory_order_seq_cst);
    uint64_t target = ~sequence & 1;
    bool published = compose(FrameSlot(view, target));
    // Only while the claim is still ours (a writer that held it too long was taken over) and
    // the sequence is still the one read: a publish never moves the sequence back.
    if (published && ClaimOf(view).load(std::memory_order_seq_cst) == mine) {
        TimestampOf(view).exchange(GetTickCount64(), std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        published = SequenceOf(view).compare_exchange_strong(
            sequence, ((sequence + 2) & ~uint64_t(1)) | target, std::memory_order_seq_cst);
    } else {
        published = false;
    }
    return published;
}
