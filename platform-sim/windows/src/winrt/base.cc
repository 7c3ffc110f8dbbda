// The projection's runtime side: strings, error messages, HSTRING and activation.
#include <roapi.h>
#include <windows.h>
#include <winrt/Windows.Foundation.h>

#include <cwctype>
#include <map>
#include <mutex>

#include "activation.h"
#include "api_presence.h"
#include "../com/com_object.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<HRESULT> kRoInitialize{"RoInitialize", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kRoGetActivationFactory{"RoGetActivationFactory",
                                                         sim::FailsWith::HResult};
}  // namespace

namespace winrt {

std::string to_string(std::wstring_view text) {
    return sim::toUtf8(text);
}

hstring to_hstring(std::string_view text) {
    return hstring(sim::fromUtf8(text));
}

void impl::sim_wait_machine(int64_t timeoutNs, const std::function<bool()>& done) {
    int64_t now = sim::clockNowNs();
    int64_t deadline =
        timeoutNs >= INT64_MAX - now ? INT64_MAX : now + std::max<int64_t>(timeoutNs, 0);
    std::unique_lock<std::mutex> lock(sim::waitMutex());
    sim::waitUntil(lock, deadline, done);
}

void impl::sim_wake_machine() {
    { std::lock_guard<std::mutex> lock(sim::waitMutex()); }
    sim::notifyWaiters();
}

hstring hresult_error::message() const {
    if (hasMessage_) return message_;
    wchar_t buffer[2048];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             DWORD(code_.value), 0, buffer, 2048, nullptr);
    while (n > 0 && std::iswspace(buffer[n - 1])) n--;
    return hstring(std::wstring_view(buffer, n));
}

}  // namespace winrt

// HSTRING: an immutable string; null is the empty string.
struct HSTRING__ {
    std::wstring text;
};

HRESULT WindowsCreateString(const WCHAR* source, UINT32 length, HSTRING* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!source && length) return E_POINTER;
    if (length == 0) return S_OK;
    if (!sim::isUtf16(std::wstring_view(source, length))) return E_INVALIDARG;
    *out = new (std::nothrow) HSTRING__{std::wstring(source, length)};
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT WindowsDeleteString(HSTRING s) {
    delete s;
    return S_OK;
}

const WCHAR* WindowsGetStringRawBuffer(HSTRING s, UINT32* length) {
    if (length) *length = s ? UINT32(s->text.size()) : 0;
    return s ? s->text.c_str() : L"";
}

namespace {
std::mutex& factoriesMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<std::wstring, sim::winrt::FactoryFunction>& factories() {
    static auto* f = new std::map<std::wstring, sim::winrt::FactoryFunction>();
    return *f;
}
}  // namespace

void sim::winrt::registerActivationFactory(const std::wstring& className, FactoryFunction factory) {
    std::lock_guard<std::mutex> lock(factoriesMutex());
    factories()[className] = std::move(factory);
}

HRESULT RoInitialize(RO_INIT_TYPE type) {
    SIM_FAULT(kRoInitialize);
    return CoInitializeEx(
        nullptr, type == RO_INIT_MULTITHREADED ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
}

void RoUninitialize(void) {
    CoUninitialize();
}

HRESULT RoGetActivationFactory(HSTRING classId, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    SIM_FAULT(kRoGetActivationFactory);
    // A thread that never initialised the Windows Runtime, in a process without a
    // multithreaded apartment to belong to, cannot activate anything.
    if (!sim::com::threadInApartment()) return CO_E_NOTINITIALIZED;
    // A class that this system's version does not have (the description's "winrt.absent").
    if (!sim::winrt::typePresent(sim::toUtf8(WindowsGetStringRawBuffer(classId, nullptr))))
        return REGDB_E_CLASSNOTREG;
    sim::winrt::FactoryFunction factory;
    {
        std::lock_guard<std::mutex> lock(factoriesMutex());
        auto it = factories().find(WindowsGetStringRawBuffer(classId, nullptr));
        if (it == factories().end()) return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    return factory(iid, out);
}
