// SHGetKnownFolderPath for the folders the system asks for, per user.
//
// Description section "knownFolders": {"ProgramFiles": "C:\\Program Files", "ProgramData":
// "C:\\ProgramData"} (these are the defaults); a user's LocalAppData is its "profile" (users
// entry; default C:\Users\<name>) + "\AppData\Local", LocalSystem's the system profile's.
// Every new root has these folders, as every Windows has them.
#include <shlobj.h>

#include <cstring>

#include "../com/com_object.h"
#include "../tokens/tokens.h"
#include "model/sessions.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace {

const sim::FaultPointOf<HRESULT> kSHGetKnownFolderPath{"SHGetKnownFolderPath",
                                                       sim::FailsWith::HResult};

const wchar_t kSystemLocalAppData[] =
    L"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local";
const wchar_t kLocalAppDataInProfile[] = L"\\AppData\\Local";

std::wstring localAppData(const std::string& sid) {
    if (sid == "S-1-5-18") return kSystemLocalAppData;
    for (const auto& u : sim::model::users())
        if (u.sid == sid) return sim::fromUtf8(u.profile) + kLocalAppDataInProfile;
    return L"";
}

struct MachineFolders {
    std::string programFiles, programData;
};
MachineFolders parseKnownFolders(const sim::desc::Field& section) {
    return {section["ProgramFiles"].windowsPath("C:\\Program Files"),
            section["ProgramData"].windowsPath("C:\\ProgramData")};
}
const sim::desc::Section<MachineFolders> kKnownFolders{"knownFolders", parseKnownFolders};

void makeKnownFolders(const std::filesystem::path& root, const sim::Json& description) {
    MachineFolders folders = kKnownFolders.readFrom(description);
    sim::makeFolderIn(root, sim::fromUtf8(folders.programFiles));
    sim::makeFolderIn(root, sim::fromUtf8(folders.programData));
    sim::makeFolderIn(root, kSystemLocalAppData);
    for (const auto& u : sim::model::users(description))
        sim::makeFolderIn(root, sim::fromUtf8(u.profile) + kLocalAppDataInProfile);
}
const sim::RootSeed kKnownFolderSeed{makeKnownFolders};

// Whatever happens, the caller frees what it gets back: on failure an empty string.
HRESULT answer(PWSTR* out, const std::wstring& path, HRESULT hr) {
    std::wstring text = SUCCEEDED(hr) ? path : L"";
    auto* block =
        static_cast<wchar_t*>(sim::com::taskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!block) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    std::wmemcpy(block, text.c_str(), text.size() + 1);
    *out = block;
    return hr;
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    if (auto code = kSHGetKnownFolderPath.take()) return answer(path, L"", HRESULT(*code));
    std::string userSid = sim::currentProcess().userSid;
    if (token) {
        auto object = sim::kernel::lookupAs<sim::tokens::TokenObject>(token);
        if (!object) return answer(path, L"", HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
        if ((object->access & (TOKEN_QUERY | TOKEN_IMPERSONATE)) !=
            (TOKEN_QUERY | TOKEN_IMPERSONATE))
            return answer(path, L"", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        userSid = object->identity.userSid;
    }
    std::wstring folder;
    if (IsEqualGUID(id, FOLDERID_ProgramFiles))
        folder = sim::fromUtf8(kKnownFolders.get().programFiles);
    else if (IsEqualGUID(id, FOLDERID_ProgramData))
        folder = sim::fromUtf8(kKnownFolders.get().programData);
    else if (IsEqualGUID(id, FOLDERID_LocalAppData))
        folder = localAppData(userSid);
    // A folder this machine does not know, or a user without a profile.
    if (folder.empty()) return answer(path, L"", E_INVALIDARG);
    if (!(flags & KF_FLAG_DONT_VERIFY)) {
        std::error_code ec;
        auto host = sim::hostPath(folder);
        if (host.empty() || !std::filesystem::is_directory(host, ec))
            return answer(path, L"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    return answer(path, folder, S_OK);
}
