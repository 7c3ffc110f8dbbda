/*
 * Holds the described users and sessions, parsed from the "users" and "sessions" sections, and
 * lays the live "sessions" area over them. A console number or a per-session logon entry found
 * there wins over the description. logOn, logOff and attachConsole each change the live document
 * and append a numbered notice within one update, so the state and its notice are written
 * together. noteSessionChange only appends a notice. Notices take increasing sequence numbers from
 * "nextNotice", and only the newest 256 are kept.
 */
#include "model/sessions.h"

#include "platform_sim/description.h"
#include "platform_sim/live.h"

namespace sim::model {
namespace {

// The profile defaults to C:\Users\<name>. Only the "S-" prefix of the SID is checked, and
// duplicate names are not rejected, so userSid returns the first match.
std::vector<User> parseUsers(const desc::Field& f) {
    std::vector<User> out;
    for (const auto& u : f.items()) {
        User user{u["name"].string(), u["sid"].string(), ""};
        user.profile = u["profile"].string("C:\\Users\\" + user.name);
        if (user.sid.rfind("S-", 0) != 0) u["sid"].fail("expected a SID (S-1-...)");
        out.push_back(std::move(user));
    }
    return out;
}
const desc::Section<std::vector<User>> kUsers{
    "users", parseUsers,
    R"([{ "name": "user", "sid": "S-1-5-21-1004336348-1177238915-682003330-1001" }])"};

// The id must fit a uint32_t, the user defaults to "", and console defaults to false. The list may
// mark several sessions as console.
std::vector<Session> parseSessions(const desc::Field& f) {
    std::vector<Session> out;
    for (const auto& s : f.items()) {
        int64_t id = s["id"].integer();
        if (id < 0 || id > UINT32_MAX) s["id"].fail("expected a session number");
        out.push_back({uint32_t(id), s["user"].string(""), s["console"].boolean(false)});
    }
    return out;
}
const desc::Section<std::vector<Session>> kSessions{
    "sessions", parseSessions, R"([{ "id": 1, "user": "user", "console": true }])"};

}  // namespace

const std::vector<User>& users() {
    return kUsers.get();
}
// Reads the users from the given description rather than the machine's own.
std::vector<User> users(const nlohmann::json& description) {
    return kUsers.readFrom(description);
}
const std::vector<Session>& sessions() {
    return kSessions.get();
}

// When several sessions are marked as console, the first in list order wins.
uint32_t describedConsoleSessionId() {
    for (const auto& s : sessions()) {
        if (s.console) return s.id;
    }
    return 0;
}

// Only an unsigned live number up to UINT32_MAX counts, which includes 0xFFFFFFFF for no console.
// Any other value falls back to the description.
uint32_t consoleSessionId() {
    live::Json live = live::read(live::Area::sessions);
    if (live.is_object() && live.contains("console") && live["console"].is_number_unsigned()) {
        uint64_t id = live["console"].get<uint64_t>();
        if (id <= UINT32_MAX) return uint32_t(id);
    }
    return describedConsoleSessionId();
}

// A text starting with "S-" is returned without checking it against the users.
std::string userSid(std::string_view nameOrSid) {
    if (nameOrSid.rfind("S-", 0) == 0) return std::string(nameOrSid);
    for (const auto& u : users()) {
        if (u.name == nameOrSid) return u.sid;
    }
    return {};
}

std::string sessionUserSid(uint32_t sessionId) {
    // A logon or logoff since boot: live "/sessions/users/<id>", a SID or "" for none.
    // (A pointer written over nothing makes an array of numeric keys: both forms are read.)
    live::Json live = live::read(live::Area::sessions);
    // A string entry wins even when it is "", so a session that has been logged off yields empty
    // instead of the described user. A non-string entry falls through to the description.
    if (live.is_object() && live.contains("users")) {
        const live::Json& users = live["users"];
        const live::Json* entry = nullptr;
        if (users.is_object() && users.contains(std::to_string(sessionId)))
            entry = &users[std::to_string(sessionId)];
        else if (users.is_array() && sessionId < users.size())
            entry = &users[sessionId];
        if (entry && entry->is_string()) return userSid(entry->get<std::string>());
    }
    for (const auto& s : sessions()) {
        if (s.id == sessionId) return userSid(s.user);
    }
    return {};
}

namespace {

// WTS_CONSOLE_CONNECT, WTS_CONSOLE_DISCONNECT, WTS_SESSION_LOGON, WTS_SESSION_LOGOFF (a lock's and
// an unlock's notices, 7 and 8, come from the session-lock model's caller).
constexpr uint32_t kConsoleConnect = 1, kConsoleDisconnect = 2, kLogon = 5, kLogoff = 6;
// The cap on stored notices: once 256 are held, each further notice pushes out the oldest.
constexpr size_t kKeptNotices = 256;

// Sequence numbers start at 1 and keep rising past the cap. After 300 notices, the list holds
// sequence numbers 45 to 300, so a reader can detect a gap.
void addNotice(live::Json& doc, uint32_t type, uint32_t sessionId) {
    if (!doc.is_object()) doc = live::Json::object();
    live::Json& notices = doc["notices"];
    if (!notices.is_array()) notices = live::Json::array();
    uint64_t seq = doc.value("nextNotice", uint64_t(1));
    doc["nextNotice"] = seq + 1;
    notices.push_back({{"seq", seq}, {"type", type}, {"session", sessionId}});
    if (notices.size() > kKeptNotices) notices.erase(notices.begin());
}

}  // namespace

void noteSessionChange(uint32_t type, uint32_t sessionId) {
    live::update(live::Area::sessions, [&](live::Json& doc) { addNotice(doc, type, sessionId); });
}

// Stores the user under the decimal session key. A "users" value that is not an object, such as
// the array form, is replaced as a whole.
void logOn(uint32_t sessionId, const std::string& user) {
    live::update(live::Area::sessions, [&](live::Json& doc) {
        if (!doc.is_object()) doc = live::Json::object();
        if (!doc["users"].is_object()) doc["users"] = live::Json::object();
        doc["users"][std::to_string(sessionId)] = user;
        addNotice(doc, kLogon, sessionId);
    });
}

void logOff(uint32_t sessionId) {
    live::update(live::Area::sessions, [&](live::Json& doc) {
        if (!doc.is_object()) doc = live::Json::object();
        if (!doc["users"].is_object()) doc["users"] = live::Json::object();
        // Writes "" rather than erasing the key, so that sessionUserSid does not fall back to the
        // described user.
        doc["users"][std::to_string(sessionId)] = "";
        addNotice(doc, kLogoff, sessionId);
    });
}

// Example: with the console on 1, attaching 3 adds a disconnect notice for 1 and then a connect
// notice for 3. Attaching 1 again adds no notice. The side that is 0xFFFFFFFF gets no notice.
void attachConsole(uint32_t sessionId) {
    uint32_t was = consoleSessionId();
    live::update(live::Area::sessions, [&](live::Json& doc) {
        if (!doc.is_object()) doc = live::Json::object();
        doc["console"] = sessionId;
        if (was == sessionId) return;
        if (was != 0xFFFFFFFF) addNotice(doc, kConsoleDisconnect, was);
        if (sessionId != 0xFFFFFFFF) addNotice(doc, kConsoleConnect, sessionId);
    });
}

}  // namespace sim::model
