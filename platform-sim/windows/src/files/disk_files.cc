// Files of the machine's drives: CreateFileW's dispositions, access checked against the file's
// DACL (and the folder's when a file is created), share modes across every process of the
// machine, append-only handles, links opened themselves with FILE_FLAG_OPEN_REPARSE_POINT, and
// GetFileAttributesW.
#include "disk_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "../kernel/overlapped.h"
#include "../security/security_model.h"
#include "io_object.h"

namespace sim::files {
namespace {

// Access bits that count as reading when share modes are compared, so FILE_EXECUTE needs the other
// handles' FILE_SHARE_READ just as FILE_READ_DATA does.
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
// Either bit counts as writing, both for share checks and for WriteFile. A handle that holds only
// FILE_APPEND_DATA writes at the end of the file.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// Every open file of the machine, with its access and share mode, in one file under a lock.
struct OpenTable {
    // The table sits in the machine's state folder, so every process using the same root sees the
    // others' handles. Its lock is a separate file beside it, with the suffix .lock.
    std::filesystem::path file = rootPath() / "state" / "open-files.json";
    template <typename F>
    auto withTable(F f) {
        // An exclusive flock on the lock file makes reading, pruning, changing and rewriting one
        // step across processes. Closing fd at the end releases the lock.
        int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) flock(fd, LOCK_EX);
        Json table = Json::array();
        {
            std::ifstream in(file);
            // Parsing with exceptions off turns malformed or empty text into a non-array value,
            // which the next line replaces with an empty table.
            if (in) table = Json::parse(in, nullptr, false);
            if (!table.is_array()) table = Json::array();
        }
        // Handles of processes that have ended are gone.
        Json live = Json::array();
        for (auto& e : table) {
            // Signal 0 only probes the pid. Success or EPERM means a process with that pid still
            // exists, so its entries are kept.
            if (kill(pid_t(e.value("pid", 0)), 0) == 0 || errno == EPERM) live.push_back(e);
        }
        // The callback sees only live entries. The file is rewritten from them even when the
        // callback changes nothing, which is how entries of ended processes leave the table.
        auto result = f(live);
        std::ofstream(file, std::ios::trunc) << live.dump();
        if (fd >= 0) ::close(fd);
        return result;
    }
};

// Ids count up from 1 within this process, and entries are told apart by id and pid together. So
// id 0 never names a registered handle.
std::atomic<uint64_t> nextOpenId{1};

// True when two handles on one file cannot coexist, because each side's access must be allowed by
// the other side's share mode. Example: a new handle with FILE_READ_DATA conflicts with an entry
// whose share is 0. Against an entry sharing FILE_SHARE_READ it conflicts only if that entry holds
// a write right and the new share lacks FILE_SHARE_WRITE.
bool conflicts(DWORD access, DWORD share, const Json& other) {
    DWORD oa = other.value("access", 0u), os = other.value("share", 0u);
    auto refuses = [](DWORD wantAccess, DWORD theirShare) {
        return ((wantAccess & kReadRights) && !(theirShare & FILE_SHARE_READ)) ||
               ((wantAccess & kWriteRights) && !(theirShare & FILE_SHARE_WRITE)) ||
               ((wantAccess & DELETE) && !(theirShare & FILE_SHARE_DELETE));
    };
    return refuses(access, os) || refuses(oa, share);
}

struct DiskFile : IoObject {
    int fd = -1;
    DWORD access = 0;
    bool link = false;  // the link itself: its data are not the target's
    std::string key;
    uint64_t openId = 0;
    const char* typeName() const override { return "File"; }
    // Runs for refused opens too. It removes only the entry with this handle's id and this
    // process's pid.
    ~DiskFile() override {
        if (fd >= 0) ::close(fd);
        OpenTable().withTable([&](Json& t) {
            for (auto it = t.begin(); it != t.end(); ++it) {
                if ((*it).value("id", uint64_t(0)) == openId &&
                    (*it).value("pid", 0) == int(getpid())) {
                    t.erase(it);
                    break;
                }
            }
            return 0;
        });
    }
    // Shared tail of read and write. A negative host result becomes ERROR_GEN_FAILURE; otherwise
    // the byte count goes to done, and an overlapped call has its OVERLAPPED completed with
    // success.
    BOOL finish(OVERLAPPED* ov, DWORD* done, ssize_t n) {
        if (n < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (done) *done = DWORD(n);
        if (ov) kernel::completeOverlapped(ov, kernel::kStatusSuccess, size_t(n));
        return TRUE;
    }
    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override {
        if (!done && !ov) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Only FILE_READ_DATA allows reading; FILE_EXECUTE alone does not. A handle on the link
        // itself reads nothing.
        if (!(access & FILE_READ_DATA) || link) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // With an OVERLAPPED, the 64-bit offset is built from its two halves and pread leaves the
        // fd's position alone. Example: OffsetHigh 1 and Offset 16 give 4294967312. Without one,
        // read uses and advances the fd's position.
        off_t at = ov ? off_t(ov->Offset) | (off_t(ov->OffsetHigh) << 32) : 0;
        return finish(ov, done, ov ? ::pread(fd, buffer, size, at) : ::read(fd, buffer, size));
    }
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override {
        if (!done && !ov) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!(access & kWriteRights) || link) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // An append-only handle writes at the end whatever the offset says.
        bool appendOnly = !(access & FILE_WRITE_DATA);
        off_t at = ov ? off_t(ov->Offset) | (off_t(ov->OffsetHigh) << 32) : 0;
        // Append-only handles go through plain write even when overlapped, so the offset in ov is
        // ignored; their fd carries O_APPEND.
        ssize_t n =
            (ov && !appendOnly) ? ::pwrite(fd, buffer, size, at) : ::write(fd, buffer, size);
        return finish(ov, done, n);
    }
    BOOL flush() override {
        if (!(access & kWriteRights)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (fd >= 0) ::fsync(fd);
        return TRUE;
    }
};

// Replaces each generic bit with its file-specific set and keeps the other bits. Example:
// GENERIC_READ | DELETE becomes FILE_GENERIC_READ | DELETE. The result is checked against DACLs,
// compared in share checks and kept by the handle.
DWORD mapAccess(DWORD access) {
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ) out |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) out |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE) out |= FILE_GENERIC_EXECUTE;
    if (access & GENERIC_ALL) out |= FILE_ALL_ACCESS;
    return out;
}

HANDLE fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE openDiskFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    // Only the five dispositions from CREATE_NEW (1) to TRUNCATE_EXISTING (5) are accepted.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return fail(ERROR_INVALID_PARAMETER);
    auto host = hostPath(name);
    if (host.empty()) return fail(ERROR_PATH_NOT_FOUND);
    struct stat st {};
    // lstat sees a symbolic link as a link. Unless the caller opens the link itself, the next step
    // stats through it, and a link whose target is missing then counts as not existing.
    bool exists = ::lstat(host.c_str(), &st) == 0;
    bool isLink = exists && S_ISLNK(st.st_mode);
    bool openLink = isLink && (flags & FILE_FLAG_OPEN_REPARSE_POINT);
    if (isLink && !openLink) exists = ::stat(host.c_str(), &st) == 0;
    struct stat parent {};
    // Creating a file needs its parent folder. A missing folder gives ERROR_PATH_NOT_FOUND rather
    // than ERROR_FILE_NOT_FOUND.
    if (!exists && ::stat(host.parent_path().c_str(), &parent) != 0)
        return fail(ERROR_PATH_NOT_FOUND);
    if (exists && (disposition == CREATE_NEW)) return fail(ERROR_FILE_EXISTS);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return fail(ERROR_FILE_NOT_FOUND);
    if (exists && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS))
        return fail(ERROR_ACCESS_DENIED);
    DWORD want = mapAccess(access);
    // Truncating needs FILE_WRITE_DATA after mapping. GENERIC_WRITE supplies it; FILE_APPEND_DATA
    // alone does not.
    if (disposition == TRUNCATE_EXISTING && !(want & FILE_WRITE_DATA))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    const auto& me = currentProcess();
    if (exists) {
        // The existing file's DACL (the link's own when openLink) is checked against want, and the
        // check's own error is returned.
        auto sd = security::fileSecurity(name, &error, openLink);
        if (!sd) return fail(error);
        DWORD granted = 0;
        if (DWORD e = security::accessCheck(*sd, me, want, security::kFileMapping, &granted))
            return fail(e);
    } else {
        // A new file needs FILE_ADD_FILE on its folder, whose Windows name is the text before the
        // last backslash or slash. Any failure there is reported as ERROR_ACCESS_DENIED.
        std::wstring folder(name);
        folder = folder.substr(0, folder.find_last_of(L"\\/"));
        auto sd = security::fileSecurity(folder, &error);
        DWORD granted = 0;
        if (!sd || security::accessCheck(*sd, me, FILE_ADD_FILE, security::kFileMapping, &granted))
            return fail(ERROR_ACCESS_DENIED);
    }
    // Existing files are keyed by device and inode, so two names of one file meet in the share
    // check. A file about to be created is keyed by its host path.
    std::string key =
        exists ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : host.string();
    auto object = std::make_shared<DiskFile>();
    object->access = want;
    object->link = openLink;
    object->key = key;
    object->openId = nextOpenId.fetch_add(1);
    // The check and the registration happen in one locked pass. The entry is added before the file
    // is opened, so if the open then fails, the object's destructor removes the entry.
    bool shared = OpenTable().withTable([&](Json& t) {
        for (const auto& e : t) {
            if (e.value("key", std::string()) == key && conflicts(want, share, e)) return false;
        }
        t.push_back({{"key", key},
                     {"pid", int(getpid())},
                     {"id", object->openId},
                     {"access", want},
                     {"share", share}});
        return true;
    });
    if (!shared) {
        // The refused object is still destroyed, and with openId 0 its destructor matches no
        // entry.
        object->openId = 0;
        return fail(ERROR_SHARING_VIOLATION);
    }
    // Links opened as themselves and folders get no host fd.
    if (!openLink && !(exists && S_ISDIR(st.st_mode))) {
        bool reads = want & FILE_READ_DATA, writes = want & kWriteRights;
        // The host mode follows the mapped rights: read and write together give O_RDWR, write
        // rights alone give O_WRONLY, and anything else gives O_RDONLY.
        int mode = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
        if (writes && !(want & FILE_WRITE_DATA)) mode |= O_APPEND;
        if (!exists) mode |= O_CREAT | O_EXCL;
        // CREATE_ALWAYS and TRUNCATE_EXISTING empty an existing file; OPEN_ALWAYS and
        // OPEN_EXISTING keep its data.
        if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING))
            mode |= O_TRUNC;
        object->fd = ::open(host.c_str(), mode | O_CLOEXEC, 0644);
        if (object->fd < 0) return fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    }
    HANDLE h = kernel::insert(std::move(object));
    // As in Win32, success still sets the last error: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
    // OPEN_ALWAYS found the file, otherwise ERROR_SUCCESS.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

}  // namespace sim::files

namespace {
const sim::FaultPointOf<DWORD> kGetFileAttributesW{"GetFileAttributesW", sim::FailsWith::LastError,
                                                   INVALID_FILE_ATTRIBUTES};
}  // namespace

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
    SIM_FAULT(kGetFileAttributesW);
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    auto host = sim::hostPath(name);
    struct stat st {};
    if (host.empty() || ::lstat(host.c_str(), &st) != 0) {
        struct stat parent {};
        // As in Win32, a missing file in an existing folder is ERROR_FILE_NOT_FOUND. A missing
        // folder, or a name on no drive, is ERROR_PATH_NOT_FOUND.
        bool folder = !host.empty() && ::stat(host.parent_path().c_str(), &parent) == 0;
        SetLastError(folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // A symbolic link is a reparse point; one to a folder is a folder too.
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link whose target is missing reports FILE_ATTRIBUTE_REPARSE_POINT alone.
        bool folder = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    // Every regular file reports only FILE_ATTRIBUTE_ARCHIVE, whatever its host permissions.
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}
