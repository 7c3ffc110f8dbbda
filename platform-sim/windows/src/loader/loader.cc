// Dynamic-link libraries. A library is a shared object on one of the machine's drives, opened
// with dlopen; its exported functions are its dynamic symbols. A module handle names one loaded
// library in this process and stays the same while the library is loaded, however often it is
// loaded again. DllMain runs under the loader lock on process attach and detach.
//
// Besides those, every process has the program itself and the system libraries loaded; their
// exports are the functions that families register (sim::loader::Export), by name and, where
// registered, by ordinal. Description section
// "loader": {"missingExports": ["ntdll.dll!Name"], "missingModules": ["sas.dll"]} models a
// Windows whose library lacks an export's name (its ordinal, if it has one, stays), or that lacks
// a system library that a program loads by name (LoadLibraryExW with a bare name finds only the
// system libraries).
#include "loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../kernel/objects.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HMODULE> kGetModuleHandleW{"GetModuleHandleW", sim::FailsWith::LastError,
                                                   nullptr};
const sim::FaultPointOf<HMODULE> kLoadLibraryW{"LoadLibraryW", sim::FailsWith::LastError, nullptr};
const sim::FaultPointOf<HMODULE> kLoadLibraryExW{"LoadLibraryExW", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<BOOL> kFreeLibrary{"FreeLibrary", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<FARPROC> kGetProcAddress{"GetProcAddress", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<DWORD> kGetModuleFileNameW{"GetModuleFileNameW", sim::FailsWith::LastError,
                                                   0};
const sim::FaultPointOf<BOOL> kSetDefaultDllDirectories{"SetDefaultDllDirectories",
                                                        sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kDisableThreadLibraryCalls{"DisableThreadLibraryCalls",
                                                         sim::FailsWith::LastError, FALSE};
}  // namespace

namespace sim::loader {
namespace {

using EntryPoint = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct Module {
    uintptr_t handle = 0;
    std::wstring path;  // as the caller named it: GetModuleFileNameW reports it back
    std::wstring key;   // the path folded for comparison
    void* library = nullptr;
    EntryPoint entry = nullptr;
    int refs = 0;
    bool threadCallsDisabled = false;
};

std::recursive_mutex& loaderLock() {
    static auto* m = new std::recursive_mutex();
    return *m;
}
std::vector<Module>& modules() {
    static auto* v = new std::vector<Module>();
    return *v;
}
uintptr_t nextHandle = 0x180000000;

std::wstring fold(const std::wstring& path) {
    std::wstring k = path;
    std::replace(k.begin(), k.end(), L'/', L'\\');
    for (auto& c : k) c = wchar_t(std::towlower(c));
    return k;
}

bool isFullPath(const std::wstring& p) {
    return p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

Module* find(HMODULE h) {
    for (auto& m : modules())
        if (m.handle == reinterpret_cast<uintptr_t>(h)) return &m;
    return nullptr;
}

// The modules every process has loaded from the start: the program (index 0), then the system
// libraries, with fixed handles apart from those of loaded libraries.
constexpr const char* kSystemModules[] = {"",
                                          "ntdll.dll",
                                          "kernel32.dll",
                                          "kernelbase.dll",
                                          "user32.dll",
                                          "advapi32.dll",
                                          "shell32.dll",
                                          "wintrust.dll",
                                          "crypt32.dll",
                                          "sas.dll",
                                          "mfsensorgroup.dll",
                                          "comctl32.dll"};

HMODULE systemHandle(size_t index) {
    return index == 0 ? reinterpret_cast<HMODULE>(uintptr_t(0x140000000))
                      : reinterpret_cast<HMODULE>(uintptr_t(0x7ff800000000) + index * 0x1000000);
}

int systemIndex(HMODULE h) {
    for (size_t i = 0; i < std::size(kSystemModules); i++) {
        if (systemHandle(i) == h) return int(i);
    }
    return -1;
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct SystemExport {
    FARPROC function = nullptr;
    bool (*present)() = nullptr;  // null: on every version
};
// By "module!Name", and by "module#ordinal" for an export registered with its ordinal.
std::map<std::string, SystemExport>& systemExports() {
    static auto* table = new std::map<std::string, SystemExport>();
    return *table;
}

// "module!Name" in lower case, one entry per export the machine's libraries lack.
std::vector<std::string> parseMissing(const sim::desc::Field& section) {
    std::vector<std::string> missing;
    for (const auto& item : section["missingExports"].items()) {
        std::string key = lower(item.string());
        if (key.find('!') == std::string::npos) item.fail("expected \"module.dll!Export\"");
        missing.push_back(key);
    }
    // A whole module is kept as its bare name.
    for (const auto& item : section["missingModules"].items()) {
        std::string key = lower(item.string());
        if (key.find('!') != std::string::npos || key.find('\\') != std::string::npos)
            item.fail("expected a library name like \"sas.dll\"");
        missing.push_back(key);
    }
    return missing;
}
const sim::desc::Section<std::vector<std::string>> kLoaderSection{"loader", parseMissing};

// `name` may be an ordinal (a value below 65536, as MAKEINTRESOURCEA makes it).
FARPROC systemExport(size_t index, const char* name) {
    std::string key;
    if (uintptr_t ordinal = reinterpret_cast<uintptr_t>(name); ordinal < 0x10000) {
        key = std::string(kSystemModules[index]) + "#" + std::to_string(ordinal);
    } else {
        key = std::string(kSystemModules[index]) + "!" + name;
        for (const auto& missing : kLoaderSection.get()) {
            if (missing == lower(key)) return nullptr;
        }
    }
    auto it = systemExports().find(key);
    if (it == systemExports().end()) return nullptr;
    if (it->second.present && !it->second.present()) return nullptr;
    return it->second.function;
}

}  // namespace

// The system library a bare name (or a System32 path) names, when this machine has it: its
// index, else -1.
int systemLibrary(const std::wstring& name) {
    std::wstring wanted = fold(name);
    size_t slash = wanted.find_last_of(L'\\');
    if (slash != std::wstring::npos && wanted.rfind(L"c:\\windows\\system32\\", 0) != 0) return -1;
    std::string base = sim::toUtf8(slash == std::wstring::npos ? wanted : wanted.substr(slash + 1));
    if (base.find('.') == std::string::npos) base += ".dll";
    for (const auto& missing : kLoaderSection.get()) {
        if (missing == base) return -1;
    }
    for (size_t i = 1; i < std::size(kSystemModules); i++) {
        if (base == kSystemModules[i]) return int(i);
    }
    return -1;
}

Export::Export(const char* module, const char* name, FARPROC function, bool (*present)(),
               WORD ordinal) {
    systemExports()[lower(module) + "!" + name] = {function, present};
    if (ordinal != 0)
        systemExports()[lower(module) + "#" + std::to_string(ordinal)] = {function, present};
}

HMODULE load(const std::wstring& path, DWORD& error) {
    // Only full paths: the search order for bare names (application folder, system folders,
    // PATH) is not modelled, and no system library is on the machine's drives.
    if (!isFullPath(path)) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(loaderLock());
    std::wstring key = fold(path);
    for (auto& m : modules()) {
        if (m.key == key) {
            m.refs++;
            return reinterpret_cast<HMODULE>(m.handle);
        }
    }
    std::filesystem::path host = sim::hostPath(path);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    void* library = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        error = 193;  // ERROR_BAD_EXE_FORMAT
        return nullptr;
    }
    Module m;
    m.handle = nextHandle;
    nextHandle += 0x1000000;
    m.path = path;
    m.key = key;
    m.library = library;
    m.entry = reinterpret_cast<EntryPoint>(::dlsym(library, "DllMain"));
    m.refs = 1;
    modules().push_back(m);
    HMODULE h = reinterpret_cast<HMODULE>(m.handle);
    if (m.entry && !m.entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) {
        // A library that refuses to attach is told to detach and unloaded.
        m.entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
        auto& all = modules();
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const Module& x) { return x.handle == m.handle; }),
                  all.end());
        ::dlclose(library);
        error = 1114;  // ERROR_DLL_INIT_FAILED
        return nullptr;
    }
    return h;
}

void* symbol(HMODULE h, const char* name) {
    std::lock_guard<std::recursive_mutex> guard(loaderLock());
    Module* m = find(h);
    return m ? ::dlsym(m->library, name) : nullptr;
}

bool unload(HMODULE h) {
    std::lock_guard<std::recursive_mutex> guard(loaderLock());
    Module* m = find(h);
    if (!m) return false;
    if (--m->refs > 0) return true;
    Module gone = *m;
    if (gone.entry) gone.entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
    auto& all = modules();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Module& x) { return x.handle == gone.handle; }),
              all.end());
    ::dlclose(gone.library);
    return true;
}

size_t loadedCount() {
    std::lock_guard<std::recursive_mutex> guard(loaderLock());
    return modules().size();
}

}  // namespace sim::loader

HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    SIM_FAULT(kLoadLibraryExW);
    constexpr DWORD known = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                            LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (!name || file || (flags & ~known)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (int index = sim::loader::systemLibrary(name); index > 0)
        return sim::loader::systemHandle(size_t(index));
    DWORD error = ERROR_SUCCESS;
    HMODULE h = sim::loader::load(name, error);
    if (!h) SetLastError(error);
    return h;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name) {
    SIM_FAULT(kLoadLibraryW);
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    HMODULE h = sim::loader::load(name, error);
    if (!h) SetLastError(error);
    return h;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
    SIM_FAULT(kGetModuleHandleW);
    if (!name) return sim::loader::systemHandle(0);
    if (!sim::isUtf16(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::wstring wanted = sim::loader::fold(name);
    // A name without an extension means a library.
    size_t slash = wanted.find_last_of(L'\\');
    if (wanted.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos)
        wanted += L".dll";
    std::string base = sim::toUtf8(slash == std::wstring::npos ? wanted : wanted.substr(slash + 1));
    if (slash == std::wstring::npos || wanted.rfind(L"c:\\windows\\system32\\", 0) == 0) {
        for (size_t i = 1; i < std::size(sim::loader::kSystemModules); i++) {
            if (base == sim::loader::kSystemModules[i]) return sim::loader::systemHandle(i);
        }
    }
    // A loaded library by its full path, or by its file name alone.
    std::lock_guard<std::recursive_mutex> guard(sim::loader::loaderLock());
    for (const auto& m : sim::loader::modules()) {
        bool match = slash == std::wstring::npos
                         ? m.key.substr(m.key.find_last_of(L'\\') + 1) == wanted
                         : m.key == wanted;
        if (match) return reinterpret_cast<HMODULE>(m.handle);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE h) {
    SIM_FAULT(kFreeLibrary);
    // The program and the system libraries stay loaded for the process's life.
    if (sim::loader::systemIndex(h) >= 0) return TRUE;
    if (!sim::loader::unload(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE h, LPCSTR name) {
    SIM_FAULT(kGetProcAddress);
    if (int index = sim::loader::systemIndex(h); index >= 0) {
        // By name, or by ordinal (a "name" below 65536) where the export has one.
        FARPROC p = sim::loader::systemExport(size_t(index), name);
        if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
        return p;
    }
    std::lock_guard<std::recursive_mutex> guard(sim::loader::loaderLock());
    sim::loader::Module* m = sim::loader::find(h);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports by ordinal (a "name" below 65536) are not modelled.
    void* p = reinterpret_cast<uintptr_t>(name) < 0x10000 ? nullptr : ::dlsym(m->library, name);
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

DWORD WINAPI GetModuleFileNameW(HMODULE h, LPWSTR buffer, DWORD size) {
    SIM_FAULT(kGetModuleFileNameW);
    std::wstring path;
    int index = h ? sim::loader::systemIndex(h) : 0;
    if (index == 0) {
        path = sim::processIdentity(uint32_t(::getpid())).imagePath;
    } else if (index > 0) {
        path = L"C:\\Windows\\System32\\" + sim::fromUtf8(sim::loader::kSystemModules[index]);
    } else {
        std::lock_guard<std::recursive_mutex> guard(sim::loader::loaderLock());
        sim::loader::Module* m = sim::loader::find(h);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->path;
    }
    if (size == 0 || !buffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        // Truncated to the buffer, terminated, and the full size reported as a warning.
        std::copy(path.begin(), path.begin() + (size - 1), buffer);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = L'\0';
    return DWORD(path.size());
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE h) {
    SIM_FAULT(kDisableThreadLibraryCalls);
    std::lock_guard<std::recursive_mutex> guard(sim::loader::loaderLock());
    sim::loader::Module* m = sim::loader::find(h);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m->threadCallsDisabled = true;
    return TRUE;
}

// The process's default search folders. Bare names are not searched for (see load), so the flags
// are only checked and kept.
BOOL WINAPI SetDefaultDllDirectories(DWORD flags) {
    SIM_FAULT(kSetDefaultDllDirectories);
    constexpr DWORD known = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                            LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (flags == 0 || (flags & ~known)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
