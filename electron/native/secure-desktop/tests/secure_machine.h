// A machine with the application and the secure-desktop programs installed under protected
// ACLs, signed by one signer, for the secure-desktop tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "install_layout.h"
#include "platform_sim/control.h"

namespace securetest {

using simctl::Json;
namespace fs = std::filesystem;

inline constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
inline constexpr const char* kOther = "S-1-5-21-1004336348-1177238915-682003330-1002";
inline constexpr const char* kSigner =
    "CN=Orvendelia Software Ltd, O=Orvendelia Software Ltd, C=GB";
// Owned by Administrators; SYSTEM and Administrators full control, Users read and execute.
inline constexpr const char* kProtected =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
inline constexpr const char* kUserWritable =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
inline constexpr uint32_t kExplorerPid = 5000200;

inline const char* kInstalled[] = {
    "C:\\Program Files",
    "C:\\Program Files\\Orvendelia",
    "C:\\Program Files\\Orvendelia\\Orvendelia.exe",
    "C:\\Program Files\\Orvendelia\\resources",
    "C:\\Program Files\\Orvendelia\\resources\\app.asar",
    "C:\\Program Files\\Orvendelia Secure Desktop",
    "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe",
    "C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe",
    "C:\\Program Files\\Orvendelia Secure Desktop Dev",
    "C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaService.exe",
    "C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaSecureAgent.exe",
    "C:\\ProgramData",
    "C:\\ProgramData\\Orvendelia Secure Desktop",
    "C:\\ProgramData\\Orvendelia Secure Desktop\\secure-desktop.log",
    "C:\\ProgramData\\Orvendelia Secure Desktop Dev",
    "C:\\ProgramData\\Orvendelia Secure Desktop Dev\\secure-desktop.log",
};

inline Json secureDescription() {
    Json d = simctl::defaultDescription();
    d["users"] = {{{"name", "user"}, {"sid", kUser}}, {{"name", "other"}, {"sid", kOther}}};
    d["sessions"] =
        Json::parse(R"([{"id": 1, "user": "user", "console": true}, {"id": 2, "user": "other"}])");
    d["clock"] = {
        {"mode", "manual"}, {"uptimeMs", 3600000}, {"systemTime", "2026-01-05T07:08:09Z"}};
    Json security = Json::object();
    for (const char* p : kInstalled) security[p] = kProtected;
    d["fileSecurity"] = security;
    d["signatures"] = {
        {"C:\\Program Files\\Orvendelia\\Orvendelia.exe", {{"subject", kSigner}}},
        {"C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaService.exe",
         {{"subject", kSigner}}},
        {"C:\\Program Files\\Orvendelia Secure Desktop Dev\\OrvendeliaService.exe",
         {{"subject", kSigner}}},
    };
    return d;
}

// Host path of a Windows path on drive C of the machine.
inline fs::path onDrive(const simctl::ScopedMachine& m, std::string windowsPath) {
    for (auto& c : windowsPath) {
        if (c == '\\') c = '/';
    }
    return m.root() / "drives" / "C" / windowsPath.substr(3);
}

// Lays the installed files out (folders for names without an extension, files otherwise).
inline void install(const simctl::ScopedMachine& m) {
    for (const char* p : kInstalled) {
        fs::path host = onDrive(m, p);
        if (host.has_extension() && host.extension() != ".log") {
            fs::create_directories(host.parent_path());
            std::ofstream(host) << "MZ";
        } else if (host.extension() == ".log") {
            fs::create_directories(host.parent_path());
            std::ofstream(host, std::ios::binary);
        } else {
            fs::create_directories(host);
        }
    }
    fs::create_directories(onDrive(m, "C:\\Users\\user\\AppData\\Local\\Programs\\Orvendelia Dev"));
    std::ofstream(
        onDrive(m, "C:\\Users\\user\\AppData\\Local\\Programs\\Orvendelia Dev\\Orvendelia Dev.exe"))
        << "MZ";
}

// This process as a program of the machine (call before anything asks who it is).
inline void runAs(const std::string& imagePath, const std::string& sid = "S-1-5-18",
                  uint32_t session = 1, const char* integrity = "system") {
    simctl::setProcessIdentity(uint32_t(getpid()), {{"imagePath", imagePath},
                                                    {"userSid", sid},
                                                    {"sessionId", session},
                                                    {"integrity", integrity},
                                                    {"commandLine", "\"" + imagePath + "\""}});
}

inline void setFileSecurity(const std::string& path, const std::string& sddl) {
    simctl::updateLive("fileSecurity", [&](Json& live) { live[path] = sddl; });
}

// A fresh installed machine with this process as the release agent, for one test.
class AgentMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<simctl::ScopedMachine>(secureDescription());
        install(*machine_);
        runAs("C:\\Program Files\\Orvendelia Secure Desktop\\OrvendeliaSecureAgent.exe");
        devMode = false;
    }
    void TearDown() override { devMode = false; }
    std::unique_ptr<simctl::ScopedMachine> machine_;
};

}  // namespace securetest
