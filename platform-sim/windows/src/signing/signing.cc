// Authenticode as the machine describes it: a file's signature comes from the description's (or
// the live state's) "signatures" section, so a test can sign a copy of a program.
//
//   "signatures": { "C:\\Program Files\\Orvendelia\\Orvendelia.exe":
//     { "subject": "CN=Orvendelia Software Ltd, O=Orvendelia Software Ltd, C=GB",
//       "issuer": "CN=Example Code Signing CA", "revoked": false, "untrustedRoot": false,
//       "expired": false, "badDigest": false } }
//   "codeSigning": { "revocationOnline": true }
//
// A file without an entry is unsigned. With revocation checks asked for and the revocation
// servers out of reach ("revocationOnline": false) a signed file fails with
// CERT_E_REVOCATION_FAILURE. Journal "wintrust": {"action": "verify"|"close", "file", "result"}.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../kernel/objects.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace {

const sim::FaultPointOf<LONG> kWinVerifyTrust{"WinVerifyTrust", sim::FailsWith::HResult};
const sim::FaultPointOf<CRYPT_PROVIDER_DATA*> kProvData{
    "WTHelperProvDataFromStateData", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CRYPT_PROVIDER_SGNR*> kProvSigner{
    "WTHelperGetProvSignerFromChain", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<DWORD> kCertGetNameStringW{"CertGetNameStringW", sim::FailsWith::Value, 1,
                                                   "returns 1 (an empty name)"};
const sim::FaultPointOf<BOOL> kCryptQueryObject{"CryptQueryObject", sim::FailsWith::LastError,
                                                FALSE};
const sim::FaultPointOf<BOOL> kCertCloseStore{"CertCloseStore", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCryptMsgClose{"CryptMsgClose", sim::FailsWith::LastError, FALSE};

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = wchar_t(towlower(c));
    return s;
}

// One file's entry. A file whose entry has no subject is unsigned.
struct Signature {
    std::optional<std::string> subject;
    std::string issuer;
    bool revoked = false, untrustedRoot = false, expired = false, badDigest = false;
};

Signature parseSignature(const sim::desc::Field& entry) {
    if (!entry.json().is_object()) entry.fail("expected an object");
    Signature s;
    if (entry["subject"].present()) s.subject = entry["subject"].string();
    s.issuer = entry["issuer"].string("CN=Simulated Code Signing CA");
    s.revoked = entry["revoked"].boolean(false);
    s.untrustedRoot = entry["untrustedRoot"].boolean(false);
    s.expired = entry["expired"].boolean(false);
    s.badDigest = entry["badDigest"].boolean(false);
    return s;
}

// Entries by file path, lower case.
using Signatures = std::vector<std::pair<std::wstring, Signature>>;
Signatures parseSignatures(const sim::desc::Field& section) {
    if (section.present() && !section.json().is_object()) section.fail("expected an object");
    Signatures out;
    if (!section.present()) return out;
    for (const auto& [path, entry] : section.json().items())
        out.emplace_back(lower(sim::fromUtf8(path)), parseSignature(section[path]));
    return out;
}
const sim::desc::Section<Signatures> kSignatures{"signatures", parseSignatures};

bool parseRevocationOnline(const sim::desc::Field& section) {
    return section["revocationOnline"].boolean(true);
}
const sim::desc::Section<bool> kRevocationOnline{"codeSigning", parseRevocationOnline};

std::optional<Signature> signatureOf(const std::wstring& path) {
    std::wstring want = lower(path);
    // Live signatures (a test signing a copy at run time) come before the described ones; a
    // live entry of the wrong form signs nothing.
    sim::Json live = sim::live::read(sim::live::Area::codeSigning);
    if (live.is_object() && live.contains("signatures") && live["signatures"].is_object()) {
        for (const auto& [k, v] : live["signatures"].items()) {
            if (lower(sim::fromUtf8(k)) != want) continue;
            try {
                return parseSignature(sim::desc::Field(v, "signatures"));
            } catch (const sim::desc::Error&) {
                return std::nullopt;
            }
        }
    }
    for (const auto& [k, v] : kSignatures.get())
        if (k == want) return v;
    return std::nullopt;
}

// A distinguished name ("CN=x, O=y, C=z") as DER: a SEQUENCE of SETs of {OID, string}.
std::vector<uint8_t> der(uint8_t tag, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out{tag};
    size_t n = body.size();
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct Attribute {
    std::string key, value;
};

std::vector<Attribute> parseName(const std::string& name) {
    std::vector<Attribute> out;
    size_t pos = 0;
    while (pos < name.size()) {
        size_t comma = name.find(',', pos);
        std::string part =
            name.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? name.size() : comma + 1;
        size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            while (!s.empty() && s.front() == ' ') s.erase(s.begin());
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        out.push_back({trim(part.substr(0, eq)), trim(part.substr(eq + 1))});
    }
    return out;
}

std::vector<uint8_t> encodeName(const std::string& name) {
    std::vector<uint8_t> rdns;
    for (const auto& a : parseName(name)) {
        std::vector<uint8_t> oid;
        if (a.key == "CN")
            oid = {0x55, 0x04, 0x03};
        else if (a.key == "C")
            oid = {0x55, 0x04, 0x06};
        else if (a.key == "L")
            oid = {0x55, 0x04, 0x07};
        else if (a.key == "S" || a.key == "ST")
            oid = {0x55, 0x04, 0x08};
        else if (a.key == "O")
            oid = {0x55, 0x04, 0x0A};
        else if (a.key == "OU")
            oid = {0x55, 0x04, 0x0B};
        else if (a.key == "E")
            oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
        else
            continue;
        std::vector<uint8_t> value(a.value.begin(), a.value.end());
        auto seq = der(0x06, oid);
        auto v = der(0x0C, value);  // UTF8String
        seq.insert(seq.end(), v.begin(), v.end());
        auto set = der(0x31, der(0x30, seq));
        rdns.insert(rdns.end(), set.begin(), set.end());
    }
    return der(0x30, rdns);
}

// The verification state: what WTHelper* hand out points into it until the close.
struct TrustState {
    std::wstring file;
    std::string subject, issuer;
    std::vector<uint8_t> subjectBlob, issuerBlob;
    CERT_INFO info{};
    CERT_CONTEXT cert{};
    CRYPT_PROVIDER_CERT chain[1]{};
    CRYPT_PROVIDER_SGNR signer{};
    CRYPT_PROVIDER_DATA data{};
};

const GUID kGenericVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;

LONG verify(const WINTRUST_DATA& wd, const Signature& signature) {
    if (signature.badDigest) return TRUST_E_BAD_DIGEST;
    if (signature.untrustedRoot) return CERT_E_UNTRUSTEDROOT;
    if (signature.expired) return CERT_E_EXPIRED;
    bool checkRevocation = wd.fdwRevocationChecks == WTD_REVOKE_WHOLECHAIN &&
                           !(wd.dwProvFlags & WTD_REVOCATION_CHECK_NONE);
    if (checkRevocation) {
        bool online = kRevocationOnline.get();
        sim::Json live = sim::live::read(sim::live::Area::codeSigning);
        if (live.is_object() && live.contains("revocationOnline") &&
            live["revocationOnline"].is_boolean())
            online = live["revocationOnline"].get<bool>();
        if (!online) return CERT_E_REVOCATION_FAILURE;
        if (signature.revoked) return CERT_E_REVOKED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG WINAPI WinVerifyTrust(HWND, GUID* action, LPVOID data) {
    SIM_FAULT(kWinVerifyTrust);
    auto* wd = static_cast<WINTRUST_DATA*>(data);
    if (!action || !IsEqualGUID(*action, kGenericVerifyV2)) return TRUST_E_PROVIDER_UNKNOWN;
    if (!wd || wd->cbStruct < sizeof(WINTRUST_DATA)) return ERROR_INVALID_PARAMETER;
    if (wd->dwStateAction == WTD_STATEACTION_CLOSE) {
        auto* state = reinterpret_cast<TrustState*>(wd->hWVTStateData);
        sim::journal(
            "wintrust",
            {{"action", "close"}, {"file", state ? sim::toUtf8(state->file) : ""}, {"result", 0}});
        delete state;
        wd->hWVTStateData = nullptr;
        return ERROR_SUCCESS;
    }
    if (wd->dwUnionChoice != WTD_CHOICE_FILE || !wd->pFile || !wd->pFile->pcwszFilePath)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    std::wstring path = wd->pFile->pcwszFilePath;
    LONG result;
    auto host = sim::hostPath(path);
    std::error_code ec;
    auto signature = signatureOf(path);
    if (!sim::isUtf16(path))
        result = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    else if (host.empty() || !std::filesystem::is_regular_file(host, ec))
        result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    else if (!signature || !signature->subject)
        result = TRUST_E_NOSIGNATURE;
    else
        result = verify(*wd, *signature);
    // The state lives from the verify to the close, whatever the verdict.
    if (wd->dwStateAction == WTD_STATEACTION_VERIFY) {
        auto* state = new TrustState();
        state->file = path;
        if (signature && signature->subject) {
            state->subject = *signature->subject;
            state->issuer = signature->issuer;
            state->subjectBlob = encodeName(state->subject);
            state->issuerBlob = encodeName(state->issuer);
            state->info.Subject = {DWORD(state->subjectBlob.size()), state->subjectBlob.data()};
            state->info.Issuer = {DWORD(state->issuerBlob.size()), state->issuerBlob.data()};
            state->cert.dwCertEncodingType = X509_ASN_ENCODING;
            state->cert.pCertInfo = &state->info;
            state->chain[0].cbStruct = sizeof(CRYPT_PROVIDER_CERT);
            state->chain[0].pCert = &state->cert;
            state->signer.cbStruct = sizeof(CRYPT_PROVIDER_SGNR);
            state->signer.csCertChain = 1;
            state->signer.pasCertChain = state->chain;
            state->data.csSigners = 1;
            state->data.pasSigners = &state->signer;
        }
        state->data.cbStruct = sizeof(CRYPT_PROVIDER_DATA);
        state->data.pWintrustData = wd;
        state->data.dwError = DWORD(result);
        wd->hWVTStateData = reinterpret_cast<HANDLE>(state);
    }
    sim::journal("wintrust",
                 {{"action", "verify"}, {"file", sim::toUtf8(path)}, {"result", result}});
    return result;
}

CRYPT_PROVIDER_DATA* WINAPI WTHelperProvDataFromStateData(HANDLE state) {
    SIM_FAULT(kProvData);
    return state ? &reinterpret_cast<TrustState*>(state)->data : nullptr;
}

CRYPT_PROVIDER_SGNR* WINAPI WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* data, DWORD index,
                                                           BOOL counterSigner, DWORD) {
    SIM_FAULT(kProvSigner);
    if (!data || counterSigner || index >= data->csSigners) return nullptr;
    return &data->pasSigners[index];
}

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void*, LPWSTR out,
                                DWORD size) {
    SIM_FAULT(kCertGetNameStringW);
    std::wstring name;
    if (cert && cert->pCertInfo && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        // The first of common name, unit, organisation and mail address of the subject (issuer).
        const CERT_NAME_BLOB& blob =
            (flags & CERT_NAME_ISSUER_FLAG) ? cert->pCertInfo->Issuer : cert->pCertInfo->Subject;
        // Read back from the DER the simulation wrote: attribute OID last byte, UTF8String value.
        std::vector<std::pair<uint8_t, std::string>> attrs;
        const uint8_t* p = blob.pbData;
        const uint8_t* end = p + blob.cbData;
        auto length = [&](const uint8_t*& q) -> size_t {
            size_t n = *q++;
            if (n == 0x81)
                n = *q++;
            else if (n == 0x82) {
                n = size_t(q[0]) << 8 | q[1];
                q += 2;
            }
            return n;
        };
        if (p && p < end && *p == 0x30) {
            p++;
            length(p);
            while (p < end && *p == 0x31) {
                p++;
                size_t setLen = length(p);
                const uint8_t* next = p + setLen;
                p++;  // SEQUENCE
                length(p);
                p++;  // OID
                size_t oidLen = length(p);
                uint8_t last = oidLen ? p[oidLen - 1] : 0;
                bool mail = oidLen == 9;
                p += oidLen;
                p++;  // string
                size_t valueLen = length(p);
                attrs.push_back({mail ? uint8_t(0xFF) : last,
                                 std::string(reinterpret_cast<const char*>(p), valueLen)});
                p = next;
            }
        }
        for (uint8_t want : {uint8_t(0x03), uint8_t(0x0B), uint8_t(0x0A), uint8_t(0xFF)}) {
            for (const auto& [oid, value] : attrs) {
                if (oid == want && name.empty()) name = sim::fromUtf8(value);
            }
        }
    }
    if (!out || size == 0) return DWORD(name.size() + 1);
    size_t n = std::min<size_t>(name.size(), size - 1);
    std::wmemcpy(out, name.c_str(), n);
    out[n] = 0;
    return DWORD(n + 1);
}

namespace {
struct CertStore : sim::kernel::Object {
    const char* typeName() const override { return "CertStore"; }
};
struct CryptMessage : sim::kernel::Object {
    const char* typeName() const override { return "CryptMsg"; }
};
}  // namespace

BOOL WINAPI CryptQueryObject(DWORD objectType, const void* object, DWORD contentTypes,
                             DWORD formatTypes, DWORD, DWORD* encoding, DWORD* contentType,
                             DWORD* formatType, HCERTSTORE* store, HCRYPTMSG* message,
                             const void** context) {
    SIM_FAULT(kCryptQueryObject);
    if (store) *store = nullptr;
    if (message) *message = nullptr;
    if (context) *context = nullptr;
    if (objectType != CERT_QUERY_OBJECT_FILE || !object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring path = static_cast<const wchar_t*>(object);
    if (!sim::isUtf16(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    auto host = sim::hostPath(path);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto signature = signatureOf(path);
    // Only embedded PKCS #7 signatures in binary form are modelled; anything else finds nothing.
    if (!signature || !signature->subject ||
        !(contentTypes & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) ||
        !(formatTypes & CERT_QUERY_FORMAT_FLAG_BINARY)) {
        SetLastError(DWORD(CRYPT_E_NO_MATCH));
        return FALSE;
    }
    if (encoding) *encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (contentType) *contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (formatType) *formatType = CERT_QUERY_FORMAT_BINARY;
    if (store) *store = sim::kernel::insert(std::make_shared<CertStore>());
    if (message) *message = sim::kernel::insert(std::make_shared<CryptMessage>());
    return TRUE;
}

BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD) {
    SIM_FAULT(kCertCloseStore);
    if (!store) return TRUE;
    if (!sim::kernel::lookupAs<CertStore>(store)) return FALSE;
    return sim::kernel::close(store);
}

BOOL WINAPI CryptMsgClose(HCRYPTMSG message) {
    SIM_FAULT(kCryptMsgClose);
    if (!message) return TRUE;
    if (!sim::kernel::lookupAs<CryptMessage>(message)) return FALSE;
    return sim::kernel::close(message);
}
