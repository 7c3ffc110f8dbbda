// COM initialisation with apartments, task memory and identifier strings.
#include <combaseapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <vector>

#include "com_object.h"
#include "../kernel/objects.h"

namespace {
const sim::FaultPointOf<HRESULT> kCoInitializeEx{"CoInitializeEx", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kCoCreateInstance{"CoCreateInstance", sim::FailsWith::HResult};
const sim::FaultPointOf<LPVOID> kCoTaskMemAlloc{"CoTaskMemAlloc", sim::FailsWith::Value, nullptr,
                                                "returns NULL"};
}  // namespace

namespace sim::com {
std::atomic<int64_t>& liveObjects() {
    static auto* count = new std::atomic<int64_t>(0);
    return *count;
}
}  // namespace sim::com

namespace {

// The calling thread's apartment: how often it was entered, and as what.
struct Apartment {
    int entered = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

// Threads of the process in its multithreaded apartment: while there is one, every thread that
// has not entered COM itself belongs to that apartment too (the implicit MTA).
std::atomic<int> mtaThreads{0};

struct ClassEntry {
    GUID clsid;
    HRESULT (*create)(REFIID, void**);
};
std::mutex& classesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<ClassEntry>& classes() {
    static auto* list = new std::vector<ClassEntry>;
    return *list;
}

int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the braces required.
bool parseGuid(LPCWSTR s, GUID* out) {
    if (!s || std::wcslen(s) != 38 || s[0] != L'{' || s[37] != L'}') return false;
    static constexpr int kDashes[] = {9, 14, 19, 24};
    uint8_t bytes[16];
    int n = 0;
    for (int i = 1; i < 37;) {
        bool dash = false;
        for (int d : kDashes) dash |= (i == d);
        if (dash) {
            if (s[i] != L'-') return false;
            i++;
            continue;
        }
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    out->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                 (uint32_t(bytes[2]) << 8) | bytes[3];
    out->Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
    out->Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; i++) out->Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
    SIM_FAULT(kCoInitializeEx);
    if (reserved) return E_INVALIDARG;
    DWORD model = flags & COINIT_APARTMENTTHREADED;
    if (apartment.entered > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        apartment.entered++;
        return S_FALSE;
    }
    apartment.entered = 1;
    apartment.model = model;
    if (model == COINIT_MULTITHREADED) mtaThreads.fetch_add(1);
    return S_OK;
}

void CoUninitialize(void) {
    if (apartment.entered == 0) return;
    if (--apartment.entered == 0 && apartment.model == COINIT_MULTITHREADED)
        mtaThreads.fetch_sub(1);
}

sim::com::RegisteredClass::RegisteredClass(const GUID& clsid, HRESULT (*create)(REFIID, void**)) {
    std::lock_guard<std::mutex> lock(classesMutex());
    classes().push_back({clsid, create});
}

// Only in-process classes exist; aggregation is not offered by any of them.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    SIM_FAULT(kCoCreateInstance);
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!sim::com::threadInApartment()) return CO_E_NOTINITIALIZED;
    HRESULT (*create)(REFIID, void**) = nullptr;
    {
        std::lock_guard<std::mutex> lock(classesMutex());
        for (const auto& c : classes()) {
            if (c.clsid == clsid) create = c.create;
        }
    }
    if (!create || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create(iid, out);
}

bool sim::com::threadInApartment() {
    return apartment.entered > 0 || mtaThreads.load() > 0;
}

void* sim::com::taskMemAlloc(size_t size) {
    return std::malloc(size ? size : 1);
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    SIM_FAULT(kCoTaskMemAlloc);
    return sim::com::taskMemAlloc(size);
}

LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) {
    return std::realloc(p, size ? size : 1);
}

void CoTaskMemFree(LPVOID p) {
    std::free(p);
}

HRESULT CLSIDFromString(LPCWSTR text, LPCLSID clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!text) {
        *clsid = GUID{};
        return S_OK;  // a null string is the null identifier
    }
    return parseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCWSTR text, LPIID iid) {
    if (!iid) return E_INVALIDARG;
    if (!text) {
        *iid = GUID{};
        return S_OK;
    }
    return parseGuid(text, iid) ? S_OK : E_INVALIDARG;
}

int StringFromGUID2(REFGUID g, LPWSTR out, int size) {
    if (!out || size < 39) return 0;
    std::swprintf(out, size_t(size), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return 39;
}
