/*
 * Answers whether a logon session is locked at a machine time by combining the "sessionLock"
 * description section, read through kSessionLock, with the session's change list in the live
 * "sessions" area. sessionLocked starts from the boot state and applies each change in list order
 * until one falls after the asked time. nextSessionLockChangeNs returns that first later time.
 * setSessionLocked rewrites the list so that it holds at most one change at or before the new one,
 * followed by the new one, and then journals the request. Both readers rely on the list being in
 * time order, and the writer keeps that order.
 */
#include "model/session_lock.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace sim::model {
namespace {

struct LockDescription {
    SessionLockSettings settings;
    std::set<uint32_t> lockedAtBoot;
};

// lockDelayMs defaults to 150 and must lie from 0 to 86400000. Each "locked" entry must fit a
// uint32_t, and duplicates collapse in the set.
LockDescription parseSessionLock(const desc::Field& f) {
    LockDescription d;
    d.settings.lockDelayMs = f["lockDelayMs"].integer(150);
    if (d.settings.lockDelayMs < 0 || d.settings.lockDelayMs > 86400000)
        f["lockDelayMs"].fail("expected milliseconds from 0 to 86400000");
    d.settings.honoured = f["honoured"].boolean(true);
    for (const auto& id : f["locked"].items()) {
        int64_t v = id.integer();
        if (v < 0 || v > UINT32_MAX) id.fail("expected a session number");
        d.lockedAtBoot.insert(uint32_t(v));
    }
    return d;
}
const desc::Section<LockDescription> kSessionLock{
    "sessionLock", parseSessionLock, R"({ "lockDelayMs": 150, "honoured": true, "locked": [] })"};

// Keys are decimal session numbers (session 2 is "2"). When the document, "locks" or the session's
// entry is missing or has the wrong type, this returns a null Json, which a range-for walks as
// empty.
Json changesOf(const Json& live, uint32_t sessionId) {
    std::string key = std::to_string(sessionId);
    if (!live.is_object() || !live.contains("locks") || !live["locks"].is_object()) return {};
    const Json& locks = live["locks"];
    if (!locks.contains(key) || !locks[key].is_array()) return {};
    return locks[key];
}

}  // namespace

const SessionLockSettings& sessionLockSettings() {
    return kSessionLock.get().settings;
}

// Example: locked at boot in {2}, with changes [{at 100, unlocked}, {at 500, locked}]. At 300 the
// answer is false, at 600 it is true, and at 50 it is still the boot state, true. A change without
// "locked" keeps the state before it.
bool sessionLocked(uint32_t sessionId, int64_t nowNs) {
    bool locked = kSessionLock.get().lockedAtBoot.count(sessionId) != 0;
    for (const auto& change : changesOf(live::read(live::Area::sessions), sessionId)) {
        if (change.value("at", int64_t(0)) > nowNs) break;
        locked = change.value("locked", locked);
    }
    return locked;
}

// A change exactly at nowNs is already in force, so only a strictly later one is returned.
int64_t nextSessionLockChangeNs(uint32_t sessionId, int64_t nowNs) {
    for (const auto& change : changesOf(live::read(live::Area::sessions), sessionId)) {
        int64_t at = change.value("at", int64_t(0));
        if (at > nowNs) return at;
    }
    return INT64_MAX;
}

// Example: with changes at 100, 200 and 400, a new one at 300 leaves [200, 300]. The change at 100
// and the one at 400 are both dropped, so a later request always replaces any pending change.
void setSessionLocked(uint32_t sessionId, bool locked, int64_t atNs, const char* cause) {
    live::update(live::Area::sessions, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        Json& changes = doc["locks"][std::to_string(sessionId)];
        if (!changes.is_array()) changes = Json::array();
        // Keep the last change already in force at the new one's time, drop the ones after it.
        Json kept = Json::array();
        for (const auto& c : changes) {
            if (c.value("at", int64_t(0)) <= atNs) kept.push_back(c);
        }
        if (kept.size() > 1) kept.erase(kept.begin(), kept.end() - 1);
        kept.push_back({{"at", atNs}, {"locked", locked}});
        changes = std::move(kept);
    });
    // Journals after the live update has returned, whether or not the new change differs from the
    // state it replaces.
    journal("sessions", {{"event", locked ? "lock" : "unlock"},
                         {"session", sessionId},
                         {"at", atNs},
                         {"cause", cause}});
}

}  // namespace sim::model
