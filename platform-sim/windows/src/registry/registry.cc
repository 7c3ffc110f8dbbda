// The registry. Keys live in the machine's root, so every process sees the same tree and a key
// written by one process is there for the next. HKEY_LOCAL_MACHINE is readable by everyone and
// writable only by elevated processes (administrators and services), as its default security
// has it; HKEY_CURRENT_USER is the calling user's own hive. Values keep the bytes they were
// given, string types as the caller's WCHARs.
#include <winreg.h>
#include <windows.h>

#include <unistd.h>

#include <cwctype>
#include <map>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform_sim/machine.h"
#include "platform_sim/registry_store.h"

namespace {
const sim::FaultPointOf<LSTATUS> kRegCreateKeyExW{"RegCreateKeyExW", sim::FailsWith::HResult,
                                                  ERROR_SUCCESS, "returns the code"};
const sim::FaultPointOf<LSTATUS> kRegOpenKeyExW{"RegOpenKeyExW", sim::FailsWith::HResult,
                                                ERROR_SUCCESS, "returns the code"};
const sim::FaultPointOf<LSTATUS> kRegSetValueExW{"RegSetValueExW", sim::FailsWith::HResult,
                                                 ERROR_SUCCESS, "returns the code"};
const sim::FaultPointOf<LSTATUS> kRegQueryValueExW{"RegQueryValueExW", sim::FailsWith::HResult,
                                                   ERROR_SUCCESS, "returns the code"};
const sim::FaultPointOf<LSTATUS> kRegDeleteTreeW{"RegDeleteTreeW", sim::FailsWith::HResult,
                                                 ERROR_SUCCESS, "returns the code"};
const sim::FaultPointOf<LSTATUS> kRegCloseKey{"RegCloseKey", sim::FailsWith::HResult, ERROR_SUCCESS,
                                              "returns the code"};
}  // namespace

namespace {

using sim::Json;

constexpr DWORD kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kErrorKeyDeleted = 1018;

// An open key: its hive in the root and the names of the keys on the way to it, as created.
struct OpenKey {
    std::string hive;               // "HKEY_LOCAL_MACHINE" or "HKEY_USERS"
    std::vector<std::string> path;  // for HKEY_USERS the first name is the user's SID
    DWORD access = 0;
};

std::mutex& handlesMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<uintptr_t, OpenKey>& handles() {
    static auto* h = new std::map<uintptr_t, OpenKey>();
    return *h;
}
uintptr_t nextHandle = 0x1000;

sim::ProcessIdentity caller() {
    return sim::processIdentity(uint32_t(::getpid()));
}
bool elevated(const sim::ProcessIdentity& id) {
    return id.integrity == "high" || id.integrity == "system";
}

bool resolve(HKEY key, OpenKey& out, bool& predefined) {
    predefined = true;
    if (key == HKEY_LOCAL_MACHINE) {
        out = {"HKEY_LOCAL_MACHINE", {}, KEY_ALL_ACCESS};
        return true;
    }
    if (key == HKEY_CURRENT_USER) {
        out = {"HKEY_USERS", {caller().userSid}, KEY_ALL_ACCESS};
        return true;
    }
    predefined = false;
    std::lock_guard<std::mutex> guard(handlesMutex());
    auto it = handles().find(reinterpret_cast<uintptr_t>(key));
    if (it == handles().end()) return false;
    out = it->second;
    return true;
}

// HKEY_LOCAL_MACHINE takes elevation for any write; a user's own hive does not.
bool allowed(const std::string& hive, DWORD access) {
    if (hive == "HKEY_LOCAL_MACHINE") return !(access & kWriteRights) || elevated(caller());
    return true;
}

std::string fold(std::string_view s) {
    std::wstring w = sim::fromUtf8(s);
    for (auto& c : w) c = wchar_t(std::towlower(c));
    return sim::toUtf8(w);
}

// The names of a sub-key path ("A\B"): ERROR_BAD_PATHNAME for a path that starts with a
// backslash, ERROR_INVALID_NAME for one that is no UTF-16.
LSTATUS splitPath(const std::vector<std::string>& base, LPCWSTR sub,
                  std::vector<std::string>& out) {
    out = base;
    std::wstring s = sub ? sub : L"";
    if (!s.empty() && s[0] == L'\\') return ERROR_BAD_PATHNAME;
    if (!sim::isUtf16(s)) return ERROR_INVALID_NAME;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(L'\\', start);
        if (end == std::wstring::npos) end = s.size();
        if (end > start) out.push_back(sim::toUtf8(s.substr(start, end - start)));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// The member of an object whose name matches without regard to case.
Json* member(Json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    std::string want = fold(name);
    for (auto it = object.begin(); it != object.end(); ++it)
        if (fold(it.key()) == want) return &it.value();
    return nullptr;
}

Json* findKey(Json& root, const std::vector<std::string>& path) {
    Json* key = &root;
    for (const auto& name : path) {
        Json* subkeys = member(*key, "subkeys");
        Json* next = subkeys ? member(*subkeys, name) : nullptr;
        if (!next) return nullptr;
        key = next;
    }
    return key;
}

Json& createKey(Json& root, const std::vector<std::string>& path) {
    Json* key = &root;
    if (!key->is_object()) *key = Json::object();
    for (const auto& name : path) {
        Json& subkeys = (*key)["subkeys"];
        if (!subkeys.is_object()) subkeys = Json::object();
        Json* next = member(subkeys, name);
        if (!next) {
            subkeys[name] = {{"subkeys", Json::object()}, {"values", Json::object()}};
            next = &subkeys[name];
        }
        key = next;
    }
    return *key;
}

bool keyExists(const OpenKey& k, const std::vector<std::string>& path) {
    Json root = sim::registry_store::read(k.hive);
    return path.empty() || findKey(root, path) != nullptr;
}

HKEY insertHandle(OpenKey key) {
    std::lock_guard<std::mutex> guard(handlesMutex());
    uintptr_t h = nextHandle;
    nextHandle += 4;
    handles()[h] = std::move(key);
    return reinterpret_cast<HKEY>(h);
}

std::string hexOf(const BYTE* data, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (DWORD i = 0; i < size; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

bool isStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Values as the root keeps them: strings as text, numbers as numbers, the rest as hex bytes. A
// string that UTF-8 cannot carry unchanged (a lone surrogate) keeps its bytes: {"hex": ...}.
Json storedData(DWORD type, const BYTE* data, DWORD size) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size % sizeof(WCHAR) == 0) {
        std::wstring text(size / sizeof(WCHAR), L'\0');
        if (size) std::memcpy(text.data(), data, size);
        if (!text.empty() && text.back() == L'\0') text.pop_back();
        std::string utf8 = sim::toUtf8(text);
        if (text.find(L'\0') == std::wstring::npos && sim::fromUtf8(utf8) == text) return utf8;
        return Json{{"hex", hexOf(data, size)}};
    }
    if (type == REG_DWORD && size == 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    if (type == REG_QWORD && size == 8) {
        uint64_t v;
        std::memcpy(&v, data, 8);
        return v;
    }
    return hexOf(data, size);
}

std::vector<BYTE> hexBytes(const std::string& hex) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(BYTE(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<BYTE> valueBytes(DWORD type, const Json& data) {
    std::vector<BYTE> out;
    if (data.is_object() && data.contains("hex") && data["hex"].is_string()) {
        out = hexBytes(data["hex"].get<std::string>());
    } else if (data.is_string() && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring text = sim::fromUtf8(data.get<std::string>());
        const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
        out.assign(p, p + (text.size() + 1) * sizeof(WCHAR));
    } else if (data.is_number() && type == REG_DWORD) {
        uint32_t v = data.get<uint32_t>();
        out.resize(4);
        std::memcpy(out.data(), &v, 4);
    } else if (data.is_number()) {
        uint64_t v = data.get<uint64_t>();
        out.resize(8);
        std::memcpy(out.data(), &v, 8);
    } else if (data.is_string()) {
        out = hexBytes(data.get<std::string>());
    }
    return out;
}

}  // namespace

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD options,
                               REGSAM access, const LPSECURITY_ATTRIBUTES, PHKEY result,
                               LPDWORD disposition) {
    SIM_FAULT(kRegCreateKeyExW);
    if (!result || reserved || (options & ~DWORD(REG_OPTION_VOLATILE)))
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    bool predefined = false;
    if (!resolve(key, parent, predefined)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> path;
    if (LSTATUS e = splitPath(parent.path, subKey, path)) return e;
    if (!allowed(parent.hive, access)) return ERROR_ACCESS_DENIED;
    bool existed = keyExists(parent, path);
    if (!existed) {
        if (!(parent.access & KEY_CREATE_SUB_KEY) || !allowed(parent.hive, KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        if (!predefined && !keyExists(parent, parent.path)) return kErrorKeyDeleted;
        // Every missing key on the way is created, each with the case the caller gave it.
        sim::registry_store::update(parent.hive, [&](Json& root) { createKey(root, path); });
    }
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = insertHandle({parent.hive, path, access});
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    SIM_FAULT(kRegOpenKeyExW);
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    bool predefined = false;
    if (!resolve(key, parent, predefined)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> path;
    if (LSTATUS e = splitPath(parent.path, subKey, path)) return e;
    if (!keyExists(parent, path)) return ERROR_FILE_NOT_FOUND;
    if (!allowed(parent.hive, access)) return ERROR_ACCESS_DENIED;
    *result = insertHandle({parent.hive, path, access});
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    SIM_FAULT(kRegSetValueExW);
    if (reserved) return ERROR_INVALID_PARAMETER;
    OpenKey k;
    bool predefined = false;
    if (!resolve(key, k, predefined)) return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE) || !allowed(k.hive, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!data && size) return ERROR_NOACCESS;
    std::optional<std::string> decodedName = sim::utf8FromUtf16(name ? name : L"");
    if (!decodedName) return ERROR_INVALID_NAME;
    std::string valueName = *decodedName;
    if (isStringType(type)) {
        // A string's WCHARs are UTF-16 units; one above 0xFFFF no caller on Windows could write.
        std::wstring units(size / sizeof(WCHAR), L'\0');
        if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(WCHAR));
        if (!sim::isUtf16(units)) return ERROR_INVALID_PARAMETER;
    }
    LSTATUS status = ERROR_SUCCESS;
    sim::registry_store::update(k.hive, [&](Json& root) {
        Json* rec = k.path.empty() ? &createKey(root, {}) : findKey(root, k.path);
        if (!rec) {
            status = kErrorKeyDeleted;
            return;
        }
        Json& values = (*rec)["values"];
        if (!values.is_object()) values = Json::object();
        Json* existing = member(values, valueName);
        Json entry = {{"type", type}, {"data", storedData(type, data, size)}};
        if (existing)
            *existing = entry;
        else
            values[valueName] = entry;
    });
    return status;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
    SIM_FAULT(kRegQueryValueExW);
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    OpenKey k;
    bool predefined = false;
    if (!resolve(key, k, predefined)) return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Json root = sim::registry_store::read(k.hive);
    Json* rec = findKey(root, k.path);
    if (!rec) return k.path.empty() ? ERROR_FILE_NOT_FOUND : kErrorKeyDeleted;
    std::optional<std::string> valueName = sim::utf8FromUtf16(name ? name : L"");
    if (!valueName) return ERROR_INVALID_NAME;
    Json* values = member(*rec, "values");
    Json* value = values ? member(*values, *valueName) : nullptr;
    if (!value) return ERROR_FILE_NOT_FOUND;
    DWORD valueType = (*value).value("type", DWORD(REG_NONE));
    std::vector<BYTE> bytes = valueBytes(valueType, (*value)["data"]);
    if (type) *type = valueType;
    if (!size) return ERROR_SUCCESS;
    DWORD needed = DWORD(bytes.size());
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(bytes.begin(), bytes.end(), data);
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    SIM_FAULT(kRegDeleteTreeW);
    OpenKey k;
    bool predefined = false;
    if (!resolve(key, k, predefined)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> path;
    if (LSTATUS e = splitPath(k.path, subKey, path)) return e;
    bool keepKey = !subKey || !*subKey;  // the key itself stays, emptied
    // The handle given must carry the rights the deletion uses. The key to delete is then
    // opened, as Windows does: a key that is not there is not found, whoever asks; one that is
    // there is deleted only as its own security allows (a key of HKEY_LOCAL_MACHINE: an
    // elevated caller).
    constexpr DWORD needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    if (!predefined && (k.access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (!keyExists(k, path)) return ERROR_FILE_NOT_FOUND;
    if (!allowed(k.hive, DELETE)) return ERROR_ACCESS_DENIED;
    sim::registry_store::update(k.hive, [&](Json& root) {
        if (keepKey || path.empty()) {
            if (Json* rec = findKey(root, path)) {
                (*rec)["subkeys"] = Json::object();
                (*rec)["values"] = Json::object();
            }
            return;
        }
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Json* parent = findKey(root, parentPath);
        Json* subkeys = parent ? member(*parent, "subkeys") : nullptr;
        if (!subkeys) return;
        std::string want = fold(path.back());
        for (auto it = subkeys->begin(); it != subkeys->end(); ++it) {
            if (fold(it.key()) == want) {
                subkeys->erase(it);
                break;
            }
        }
    });
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
    SIM_FAULT(kRegCloseKey);
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(handlesMutex());
    return handles().erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
