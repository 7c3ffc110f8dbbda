// The machine's users and logon sessions, as the description gives them. Read by every family
// that asks who runs where: process identities, the process family, the session functions.
//
// Description sections:
//   "users":    [{ "name": "user", "sid": "S-1-5-21-...-1001", "profile": "C:\\Users\\user" }]
//   "sessions": [{ "id": 1, "user": "user", "console": true }]
// A session's "user" is a user name of the list (or a SID).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::model {

struct User {
    std::string name;
    std::string sid;
    std::string profile;  // the profile folder (default C:\Users\<name>)
};

struct Session {
    uint32_t id = 0;
    std::string user;  // as the description names it
    bool console = false;
};

const std::vector<User>& users();
// The users that another description names (a root being created).
std::vector<User> users(const nlohmann::json& description);
const std::vector<Session>& sessions();
// The session attached to the physical console now: the live state's `/sessions/console` once a
// test has switched users (0xFFFFFFFF while none is attached), else the described one. What
// WTSGetActiveConsoleSessionId answers and every console check reads.
uint32_t consoleSessionId();
// The session the description attaches to the console (0 when it names none): the default session
// of the description's own entries, which must not move when the console does.
uint32_t describedConsoleSessionId();
// The SID of a user named in the description, or the text itself when it is a SID ("S-1-5-18");
// empty for an unknown name.
std::string userSid(std::string_view nameOrSid);
// The SID of the user logged on to a session now (live "/sessions/users/<id>": a user name, a SID
// or "" once someone logged on or off there), else the description's; empty when it has none.
std::string sessionUserSid(uint32_t sessionId);

// Session changes as the system makes them: each changes the live state and adds a notice
// (live "/sessions/notices": [{"seq", "type", "session"}], the WTS_* event types) that the
// services accepting session changes receive in order. A user logs on (a name or a SID) or off,
// another session is attached to the console (0xFFFFFFFF: none).
void logOn(uint32_t sessionId, const std::string& user);
void logOff(uint32_t sessionId);
void attachConsole(uint32_t sessionId);
// Adds one notice (a lock or unlock taking effect, model/session_lock.h).
void noteSessionChange(uint32_t type, uint32_t sessionId);

}  // namespace sim::model
