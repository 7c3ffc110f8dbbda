// Signed files are named in UTF-16 and signers' names come back in it: a character beyond U+FFFF
// is a pair (counted as two units), and a path holding a unit above 0xFFFF is an invalid name.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using simctl::Json;

// WinVerifyTrust's verdict on a file, and the signer's display name while the state lives.
std::pair<LONG, std::wstring> verify(const std::wstring& path) {
    WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), path.c_str(), nullptr, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    std::wstring name;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer) {
        PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
        DWORD units =
            CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        name.assign(units, L'\0');
        EXPECT_EQ(
            CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), units),
            units);
        name.resize(units - 1);
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return {result, name};
}

TEST(Signing, PathsAndNamesAreUtf16) {
    const std::string emoji = kEmojiUtf8;
    Json d = simctl::defaultDescription();
    d["signatures"] = {
        {"C:\\Apps\\face " + emoji + ".exe", {{"subject", "CN=Ana " + emoji + " Ltd"}}}};
    simctl::ScopedMachine machine(d);
    std::filesystem::create_directories(machine.root() / "drives" / "C" / "Apps");
    std::ofstream(machine.root() / "drives" / "C" / "Apps" / ("face " + emoji + ".exe")) << "MZ";

    EXPECT_EQ(verify(L"C:\\Apps\\face " + kWideEmoji + L".exe"),
              std::make_pair(LONG(ERROR_SUCCESS), L"Ana " + kWideEmoji + L" Ltd"));
    const std::wstring bad = L"C:\\Apps\\face " + kNotUtf16 + L".exe";
    EXPECT_EQ(verify(bad).first, LONG(HRESULT_FROM_WIN32(ERROR_INVALID_NAME)));
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    EXPECT_FAILS_WITH(
        CryptQueryObject(CERT_QUERY_OBJECT_FILE, bad.c_str(),
                         CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                         0, &encoding, &content, &format, &store, &message, nullptr),
        FALSE, ERROR_INVALID_NAME);
}

}  // namespace
