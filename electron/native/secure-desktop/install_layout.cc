// The install layout and the routines the agent and the service share.
#include "install_layout.h"

#include <shlobj.h>

#include "protected_path.h"

bool devMode = false;

const wchar_t* productFolderName() {
    return productFolderName(devMode);
}

const wchar_t* serviceName() {
    return devMode ? L"OrvendeliaServiceDev" : L"OrvendeliaService";
}

std::wstring knownFolderPath(REFKNOWNFOLDERID id, HANDLE token) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, token, &path);
    std::wstring result = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
    // The caller owns what comes back whether or not the call succeeded.
    CoTaskMemFree(path);
    return result;
}

std::wstring modulePath() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(n);
    return buffer;
}

std::wstring moduleDirectory() {
    std::wstring path = modulePath();
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::vector<uint8_t> readTokenUser(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<uint8_t> bytes(size, 0);
    if (!GetTokenInformation(token, TokenUser, bytes.data(), size, &size)) return {};
    return bytes;
}

bool equalPathsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
    for (size_t i = 0; i < a.size(); i++) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool verifyInstallLocation() {
    std::wstring programFiles = knownFolderPath(FOLDERID_ProgramFiles, nullptr);
    if (programFiles.empty()) return false;
    std::wstring expected = programFiles + productFolderName();
    if (!equalPathsIgnoringAsciiCase(moduleDirectory(), expected)) return false;
    for (const std::wstring& path :
         {programFiles, expected, expected + kServiceProgramName, expected + kAgentProgramName}) {
        if (!isProtectedPath(path)) return false;
    }
    return true;
}
