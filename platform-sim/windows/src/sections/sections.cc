// File mapping objects backed by the paging file. A named section is a POSIX shared-memory
// object per machine and name; every handle and every view holds a shared lock on it, so the
// section exists exactly while some process of the machine holds a handle or a view. When the
// last of them goes (closed, unmapped, or its process exiting) the object is unlinked; one left
// by a process that was killed is found unused and made anew by the next creator.
#include <aclapi.h>
#include <memoryapi.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "sections.h"
#include "../kernel/objects.h"
#include "../security/security_model.h"
#include "../tokens/tokens.h"

namespace {
const sim::FaultPointOf<HANDLE> kCreateFileMappingW{"CreateFileMappingW", sim::FailsWith::LastError,
                                                    nullptr};
const sim::FaultPointOf<HANDLE> kOpenFileMappingW{"OpenFileMappingW", sim::FailsWith::LastError,
                                                  nullptr};
const sim::FaultPointOf<LPVOID> kMapViewOfFile{"MapViewOfFile", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<BOOL> kUnmapViewOfFile{"UnmapViewOfFile", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kGetSecurityInfo{"GetSecurityInfo", sim::FailsWith::HResult,
                                                ERROR_SUCCESS, "returns the code"};
}  // namespace

namespace sim::sections {
namespace {

constexpr uint64_t kAllocationGranularity = 65536;

uint64_t fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void releaseNamed(int fd, const std::string& key);

// One open description of a section's memory; its shared lock lives as long as it does. A
// named one, when it goes, unlinks the object if no other holds it.
struct Backing {
    int fd = -1;
    uint64_t size = 0;
    std::string key;             // the named section's object key, empty when unnamed
    pid_t process = ::getpid();  // a forked child inherits the parent's, and holds none of them
    Backing() = default;
    Backing(const Backing&) = delete;
    Backing& operator=(const Backing&) = delete;
    ~Backing();
};

struct Section : sim::kernel::Object {
    std::shared_ptr<Backing> backing;
    DWORD access = 0;   // granted to this handle
    DWORD protect = 0;  // of the section
    std::wstring name;  // in its namespace, empty when unnamed
    const char* typeName() const override { return "Section"; }
};

struct View {
    size_t length = 0;
    std::shared_ptr<Backing> backing;
};

std::mutex& viewsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<uintptr_t, View>& views() {
    static auto* v = new std::map<uintptr_t, View>();
    return *v;
}

std::filesystem::path stateDir() {
    auto dir = sim::rootPath() / "state" / "sections";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string objectKey(const std::wstring& qualified) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx-%016llx",
                  (unsigned long long)fnv1a(sim::rootPath().string()),
                  (unsigned long long)fnv1a(sim::toUtf8(qualified)));
    return buf;
}

std::string shmName(const std::string& key) {
    return "/psim-sec-" + key;
}

// Serialises creation, opening and release across the machine's processes. A thread that holds
// it already (a failed creation letting its backing go) takes it again at no cost.
class MachineLock {
  public:
    MachineLock() {
        if (depth_++ > 0) return;
        local_.lock();
        fd_ = ::open((stateDir() / "sections.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~MachineLock() {
        if (--depth_ > 0) return;
        if (fd_ >= 0) ::close(fd_);
        local_.unlock();
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

  private:
    static inline std::mutex local_;
    static inline thread_local int depth_ = 0;
    static inline int fd_ = -1;  // guarded by local_
};

// Drops this holder's lock (closing `fd`, when given) and, if no holder is left anywhere on the
// machine, unlinks the object and its record. Under the machine's lock, so that no creation or
// opening comes between the check and the unlink.
void releaseNamed(int fd, const std::string& key) {
    MachineLock lock;
    if (fd >= 0) ::close(fd);
    int probe = ::shm_open(shmName(key).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) return;
    if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(shmName(key).c_str());
        std::error_code ec;
        std::filesystem::remove(stateDir() / (key + ".json"), ec);
    }
    ::close(probe);
}

DWORD protectAccess(DWORD protect) {
    return protect == PAGE_READONLY ? (SECTION_QUERY | SECTION_MAP_READ)
                                    : (SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE);
}

// The named backings of this process, so that its exit lets go of them. Never destroyed: handles
// and views can outlive static destruction.
struct NamedBackings {
    std::mutex mutex;
    std::vector<Backing*> live;
    bool exited = false;
};
NamedBackings& namedBackings() {
    static auto* b = new NamedBackings();
    return *b;
}

// At exit this process holds nothing any more: each of its named sections that no other process
// holds goes, as the kernel's object would with the process's last reference.
void releaseAtExit() {
    std::vector<std::string> keys;
    {
        auto& b = namedBackings();
        std::lock_guard<std::mutex> guard(b.mutex);
        b.exited = true;
        for (Backing* backing : b.live) {
            if (backing->process != ::getpid()) continue;
            ::flock(backing->fd, LOCK_UN);
            keys.push_back(backing->key);
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const auto& key : keys) releaseNamed(-1, key);
}

// Keeps a named backing in this process's list; the exit hook is set with the first.
void trackNamed(Backing* backing) {
    static const bool hooked = (std::atexit(releaseAtExit), true);
    (void)hooked;
    auto& b = namedBackings();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.live.push_back(backing);
}

Backing::~Backing() {
    if (key.empty()) {
        if (fd >= 0) ::close(fd);
        return;
    }
    auto& b = namedBackings();
    bool exited = false;
    {
        std::lock_guard<std::mutex> guard(b.mutex);
        b.live.erase(std::find(b.live.begin(), b.live.end(), this));
        exited = b.exited;
    }
    if (exited) {
        if (fd >= 0) ::close(fd);
    } else {
        releaseNamed(fd, key);
    }
}

Json readRecord(const std::string& key) {
    std::ifstream in(stateDir() / (key + ".json"));
    Json j = in ? Json::parse(in, nullptr, false) : Json();
    return j.is_object() ? j : Json::object();
}

void writeRecord(const std::string& key, const Json& record) {
    auto path = stateDir() / (key + ".json");
    auto tmp = path;
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp);
        out << record.dump();
    }
    std::filesystem::rename(tmp, path);
}

constexpr GENERIC_MAPPING kSectionMapping = {
    STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
    STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE, STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE,
    SECTION_ALL_ACCESS};

bool serviceAccount(const std::string& sid) {
    return sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20";
}

// The owner a new object of this process gets: the service account itself, the Administrators
// group for an elevated administrator, the user otherwise.
std::string tokenOwner(const sim::ProcessIdentity& me) {
    if (serviceAccount(me.userSid)) return me.userSid;
    return me.integrity == "high" || me.integrity == "system" ? "S-1-5-32-544" : me.userSid;
}

// The descriptor a new section keeps: the caller's, with the token's owner when it names none,
// or the token's default (the user and LocalSystem with all access, and the Administrators
// when elevated).
std::optional<sim::security::Descriptor> newDescriptor(LPSECURITY_ATTRIBUTES sa,
                                                       const sim::ProcessIdentity& me) {
    using namespace sim::security;
    std::optional<Descriptor> sd;
    if (sa && sa->lpSecurityDescriptor) {
        auto bytes = selfRelative(sa->lpSecurityDescriptor);
        if (bytes.empty()) return std::nullopt;
        sd = readDescriptor(bytes.data(), bytes.size());
        if (!sd) return std::nullopt;
    } else {
        std::wstring sddl = L"D:(A;;GA;;;" + sim::fromUtf8(me.userSid) + L")(A;;GA;;;SY)";
        if (me.integrity == "high" || me.integrity == "system") sddl += L"(A;;GA;;;BA)";
        sd = parseSddl(sddl);
    }
    if (!sd->owner) sd->owner = sidOf(tokenOwner(me));
    return sd;
}

// The rights `desired` that the section's descriptor grants the calling process, or the refusal.
DWORD checkAccess(const Json& record, DWORD desired, DWORD* granted) {
    using namespace sim::security;
    auto sd = parseSddl(sim::fromUtf8(record.value("sddl", std::string("D:NO_ACCESS_CONTROL"))));
    if (!sd) sd = parseSddl(L"D:NO_ACCESS_CONTROL");
    return accessCheck(*sd, sim::processIdentity(uint32_t(getpid())), desired, kSectionMapping,
                       granted);
}

HANDLE insertSection(std::shared_ptr<Backing> backing, DWORD access, DWORD protect,
                     std::wstring name) {
    auto s = std::make_shared<Section>();
    s->backing = std::move(backing);
    s->access = access;
    s->protect = protect;
    s->name = std::move(name);
    return sim::kernel::insert(std::move(s));
}

}  // namespace

std::optional<std::wstring> qualifiedName(LPCWSTR name) {
    std::wstring n(name);
    if (n.rfind(L"Global\\", 0) == 0) {
        if (n.size() == 7 || n.find(L'\\', 7) != std::wstring::npos) return std::nullopt;
        return n;
    }
    std::wstring rest = n.rfind(L"Local\\", 0) == 0 ? n.substr(6) : n;
    if (rest.empty() || rest.find(L'\\') != std::wstring::npos) return std::nullopt;
    return L"Session\\" + std::to_wstring(sim::processIdentity(uint32_t(getpid())).sessionId) +
           L"\\" + rest;
}

std::optional<Json> sectionRecord(HANDLE handle) {
    auto s = std::dynamic_pointer_cast<Section>(sim::kernel::lookup(handle));
    if (!s || s->name.empty()) return std::nullopt;
    return readRecord(objectKey(s->name));
}

}  // namespace sim::sections

using namespace sim::sections;

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                 DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
    SIM_FAULT(kCreateFileMappingW);
    DWORD pageProtect = protect & 0xFF;
    DWORD attributes = protect & ~0xFFu;
    uint64_t size = (uint64_t(sizeHigh) << 32) | sizeLow;
    if (file != INVALID_HANDLE_VALUE) {
        // Mappings of files are not modelled: only the paging file backs sections here.
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((pageProtect != PAGE_READONLY && pageProtect != PAGE_READWRITE) ||
        (attributes & ~DWORD(SEC_COMMIT)) || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    sim::ProcessIdentity me = sim::processIdentity(uint32_t(getpid()));
    auto descriptor = newDescriptor(sa, me);
    if (!descriptor) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    if (!name || !*name) {
        int fd = ::memfd_create("section", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0) {
            if (fd >= 0) ::close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        auto backing = std::make_shared<Backing>();
        backing->fd = fd;
        backing->size = size;
        HANDLE h = insertSection(backing, SECTION_ALL_ACCESS, pageProtect, L"");
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto qualified = qualifiedName(name);
    if (!qualified) {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    bool elevated = me.integrity == "high" || me.integrity == "system";
    MachineLock lock;
    std::string key = objectKey(*qualified);
    int fd = ::shm_open(shmName(key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Until it holds its shared lock, the backing closes its descriptor without the release
    // (the machine's lock is held here, and a failed creation leaves nothing to keep).
    auto backing = std::make_shared<Backing>();
    backing->fd = fd;
    auto hold = [&] {
        ::flock(fd, LOCK_SH);
        backing->key = key;
        trackNamed(backing.get());
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: the section does not exist (or was left by a process that ended).
        // Creating in the global namespace outside session 0 takes SeCreateGlobalPrivilege,
        // which administrators and services hold.
        // A creation that fails leaves no object behind.
        if (qualified->rfind(L"Global\\", 0) == 0 && me.sessionId != 0 && !elevated) {
            ::shm_unlink(shmName(key).c_str());
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(size)) != 0) {
            ::shm_unlink(shmName(key).c_str());
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        hold();
        backing->size = size;
        sim::Json record = {{"name", sim::toUtf8(*qualified)},
                            {"size", size},
                            {"protect", pageProtect},
                            {"creatorPid", getpid()},
                            {"creatorSid", me.userSid},
                            {"owner", tokenOwner(me)},
                            {"sddl", sim::toUtf8(sim::security::toSddl(*descriptor))}};
        writeRecord(key, record);
        HANDLE h = insertSection(backing, SECTION_ALL_ACCESS, pageProtect, *qualified);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    hold();
    sim::Json record = readRecord(key);
    backing->size = record.value("size", uint64_t(0));
    DWORD existingProtect = record.value("protect", DWORD(PAGE_READWRITE));
    if (pageProtect == PAGE_READWRITE && existingProtect == PAGE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The existing section's descriptor decides, as for an open, for what creating asks of a
    // section: the standard rights (delete, read and write its security, take it over) besides
    // the map rights of the protection. A DACL that grants only reading and writing therefore
    // refuses creators and admits OpenFileMappingW.
    DWORD granted = 0;
    if (checkAccess(record, STANDARD_RIGHTS_REQUIRED | protectAccess(pageProtect), &granted) !=
        ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = insertSection(backing, granted, existingProtect, *qualified);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
}

HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
    SIM_FAULT(kOpenFileMappingW);
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto qualified = qualifiedName(name);
    if (!qualified) {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    MachineLock lock;
    std::string key = objectKey(*qualified);
    int fd = ::shm_open(shmName(key).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto backing = std::make_shared<Backing>();
    backing->fd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Left by a process that was killed: nobody holds it, so it goes now.
        ::shm_unlink(shmName(key).c_str());
        std::error_code ec;
        std::filesystem::remove(stateDir() / (key + ".json"), ec);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ::flock(fd, LOCK_SH);
    backing->key = key;
    trackNamed(backing.get());
    sim::Json record = readRecord(key);
    backing->size = record.value("size", uint64_t(0));
    DWORD protect = record.value("protect", DWORD(PAGE_READWRITE));
    DWORD granted = 0;
    if (((access & SECTION_MAP_WRITE) && protect == PAGE_READONLY) ||
        checkAccess(record, access, &granted) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = insertSection(backing, granted, protect, *qualified);
    SetLastError(ERROR_SUCCESS);
    return h;
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
    SIM_FAULT(kMapViewOfFile);
    auto s = std::dynamic_pointer_cast<Section>(sim::kernel::lookup(handle));
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = (access & SECTION_MAP_WRITE) != 0;
    DWORD needed = access & (SECTION_MAP_READ | SECTION_MAP_WRITE);
    if (!needed) needed = SECTION_MAP_READ;
    if ((s->access & needed) != needed || (write && s->protect == PAGE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
    uint64_t size = s->backing->size;
    if (offset % kAllocationGranularity) {
        SetLastError(1132);  // ERROR_MAPPED_ALIGNMENT
        return nullptr;
    }
    if (offset >= size || (bytes && bytes > size - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes ? bytes : size_t(size - offset);
    void* p = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                     s->backing->fd, off_t(offset));
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(viewsMutex());
    views()[reinterpret_cast<uintptr_t>(p)] = View{length, s->backing};
    SetLastError(ERROR_SUCCESS);
    return p;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
    SIM_FAULT(kUnmapViewOfFile);
    View view;
    {
        std::lock_guard<std::mutex> guard(viewsMutex());
        auto it = views().find(reinterpret_cast<uintptr_t>(base));
        if (it == views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        views().erase(it);
    }
    ::munmap(const_cast<void*>(base), view.length);
    return TRUE;
}

// Kernel objects with a security descriptor here are the named sections, processes and tokens;
// any other handle is refused rather than answered with a made-up descriptor.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* descriptor) {
    SIM_FAULT(kGetSecurityInfo);
    using namespace sim::security;
    if (owner) *owner = nullptr;
    if (group) *group = nullptr;
    if (dacl) *dacl = nullptr;
    if (sacl) *sacl = nullptr;
    if (descriptor) *descriptor = nullptr;
    if (type != SE_KERNEL_OBJECT) return ERROR_INVALID_PARAMETER;
    if (!descriptor && (owner || group || dacl || sacl)) return ERROR_INVALID_PARAMETER;
    if (auto answer =
            sim::tokens::kernelObjectSecurity(handle, info, owner, group, dacl, sacl, descriptor))
        return *answer;
    auto s = std::dynamic_pointer_cast<Section>(sim::kernel::lookup(handle));
    if (!s) return ERROR_INVALID_HANDLE;
    if (s->name.empty()) return ERROR_INVALID_HANDLE;
    if ((info & SACL_SECURITY_INFORMATION) || !(s->access & READ_CONTROL))
        return ERROR_ACCESS_DENIED;
    sim::Json record = readRecord(objectKey(s->name));
    auto sd = parseSddl(sim::fromUtf8(record.value("sddl", std::string())));
    if (!sd) return ERROR_INVALID_HANDLE;
    return securityInfoAnswer(*sd, info, owner, group, dacl, sacl, descriptor);
}
