// Windows.Foundation.Metadata.ApiInformation, and the presence of runtime types and members
// that it reports.
#include <winrt/Windows.Foundation.Metadata.h>

#include <algorithm>

#include "activation.h"
#include "api_presence.h"
#include "runtime_object.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {

using ABI::Windows::Foundation::Metadata::IApiInformationStatics;

std::string Text(HSTRING s) {
    return sim::toUtf8(WindowsGetStringRawBuffer(s, nullptr));
}

// Description section "winrt": { "absent": ["type or type.member", ...] }.
std::vector<std::string> parseAbsent(const sim::desc::Field& section) {
    std::vector<std::string> names;
    for (const auto& name : section["absent"].items()) names.push_back(name.string());
    return names;
}
const sim::desc::Section<std::vector<std::string>> kAbsent{"winrt", parseAbsent};

bool Absent(const std::string& name) {
    const auto& absent = kAbsent.get();
    return std::find(absent.begin(), absent.end(), name) != absent.end();
}

HRESULT Answer(const std::string& type, const std::string* member, boolean* result) {
    if (!result) return E_POINTER;
    *result = member ? sim::winrt::memberPresent(type, *member) : sim::winrt::typePresent(type);
    return S_OK;
}

struct ApiInformationStatics : sim::winrt::RuntimeObject<IApiInformationStatics> {
    HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, boolean* result) override {
        return Answer(Text(type), nullptr, result);
    }
    HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                                boolean* result) override {
        std::string member = Text(property);
        return Answer(Text(type), &member, result);
    }
    HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method,
                                              boolean* result) override {
        std::string member = Text(method);
        return Answer(Text(type), &member, result);
    }
};

const sim::winrt::ActivationFactoryRegistration registration(
    L"Windows.Foundation.Metadata.ApiInformation", [](REFIID iid, void** out) -> HRESULT {
        auto* statics = sim::com::make<ApiInformationStatics>();
        HRESULT hr = statics->QueryInterface(iid, out);
        statics->Release();
        return hr;
    });

}  // namespace

bool sim::winrt::typePresent(const std::string& type) {
    return !Absent(type);
}

bool sim::winrt::memberPresent(const std::string& type, const std::string& member) {
    return !Absent(type) && !Absent(type + "." + member);
}
