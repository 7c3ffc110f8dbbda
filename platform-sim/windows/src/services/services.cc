// The service control manager's client side. Description section "services": [{"name":
// "OrvendeliaService", "sddl": "..."}] (a service's DACL; default: LocalSystem and Administrators
// everything, interactive users query and interrogate); live state area `services`:
// {"<name>": {"running": true}} says which run. A control sent to a running service is journaled
// ("serviceControls": service, control, sender pid) for the service's process to receive.
#include <winsvc.h>

#include <cwctype>
#include <memory>

#include "../kernel/objects.h"
#include "../text/object_names.h"
#include "../security/security_model.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {

const sim::FaultPointOf<SC_HANDLE> kOpenSCManagerW{"OpenSCManagerW", sim::FailsWith::LastError,
                                                   nullptr};
const sim::FaultPointOf<SC_HANDLE> kOpenServiceW{"OpenServiceW", sim::FailsWith::LastError,
                                                 nullptr};
const sim::FaultPointOf<BOOL> kControlService{"ControlService", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCloseServiceHandle{"CloseServiceHandle", sim::FailsWith::LastError,
                                                  FALSE};

constexpr GENERIC_MAPPING kServiceMapping = {
    STANDARD_RIGHTS_READ | 0x0001 | 0x0004 | 0x0008 | SERVICE_USER_DEFINED_CONTROL,
    STANDARD_RIGHTS_WRITE | 0x0002, STANDARD_RIGHTS_EXECUTE | 0x0010 | 0x0020 | 0x0040 | 0x0080,
    SERVICE_ALL_ACCESS};

struct ServiceDesc {
    std::wstring name;
    std::vector<uint8_t> descriptor;
};

std::vector<ServiceDesc> parseServices(const sim::desc::Field& section) {
    std::vector<ServiceDesc> out;
    for (const auto& item : section.items()) {
        ServiceDesc d;
        d.name = sim::fromUtf8(item["name"].string());
        auto sd = sim::security::parseSddl(sim::fromUtf8(
            item["sddl"].string("D:(A;;0xF01FF;;;SY)(A;;0xF01FF;;;BA)(A;;0x2008D;;;IU)")));
        if (!sd) item["sddl"].fail("expected a security descriptor in SDDL");
        d.descriptor = sim::security::selfRelative(*sd);
        out.push_back(std::move(d));
    }
    return out;
}
const sim::desc::Section<std::vector<ServiceDesc>> kServices{"services", parseServices};

struct ManagerObject : sim::kernel::Object {
    const char* typeName() const override { return "ServiceManager"; }
};
struct ServiceObject : sim::kernel::Object {
    std::wstring name;
    DWORD access = 0;
    const char* typeName() const override { return "Service"; }
};

bool running(const std::wstring& name) {
    sim::Json live = sim::live::read(sim::live::Area::services);
    if (!live.is_object()) return false;
    for (const auto& [key, value] : live.items()) {
        if (sim::text::sameObjectName(sim::fromUtf8(key), name) && value.is_object())
            return value.value("running", false);
    }
    return false;
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
    SIM_FAULT(kOpenSCManagerW);
    (void)access;  // connecting is open to every authenticated user
    if (machine && *machine) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (database && std::wstring(database) != L"ServicesActive") {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(sim::kernel::insert(std::make_shared<ManagerObject>()));
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
    SIM_FAULT(kOpenServiceW);
    if (!sim::kernel::lookupAs<ManagerObject>(manager)) return nullptr;
    if (!name) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    for (const auto& d : kServices.get()) {
        if (!sim::text::sameObjectName(d.name, name)) continue;
        DWORD granted = 0;
        DWORD error =
            sim::security::accessCheck(d.descriptor.data(), d.descriptor.size(),
                                       sim::currentProcess(), access, kServiceMapping, &granted);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
        auto object = std::make_shared<ServiceObject>();
        object->name = d.name;
        object->access = granted;
        return reinterpret_cast<SC_HANDLE>(sim::kernel::insert(std::move(object)));
    }
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    SIM_FAULT(kControlService);
    auto object = sim::kernel::lookupAs<ServiceObject>(service);
    if (!object) return FALSE;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = control >= 128 && control <= 255         ? SERVICE_USER_DEFINED_CONTROL
                   : control == SERVICE_CONTROL_STOP        ? SERVICE_STOP
                   : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : 0;
    if (!needed) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    if (!(object->access & needed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    if (!running(object->name)) {
        status->dwCurrentState = SERVICE_STOPPED;
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    status->dwCurrentState = SERVICE_RUNNING;
    sim::journal("serviceControls", {{"service", sim::toUtf8(object->name)},
                                     {"control", control},
                                     {"pid", GetCurrentProcessId()}});
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    SIM_FAULT(kCloseServiceHandle);
    auto object = sim::kernel::lookup(handle);
    if (!object || (!std::dynamic_pointer_cast<ManagerObject>(object) &&
                    !std::dynamic_pointer_cast<ServiceObject>(object))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return sim::kernel::close(handle) ? TRUE : FALSE;
}
