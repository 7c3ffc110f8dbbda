// Whether each logon session is locked, on the machine clock. A lock or an unlock is a change
// that falls due at a machine time (LockWorkStation takes effect a moment after it returns; the
// person at the machine unlocks whenever a test says so), so every process that asks at a given
// machine time gets the same answer, however late it runs.
//
// Description section "sessionLock":
//   { "lockDelayMs": 150, "honoured": true, "locked": [2] }
// "lockDelayMs": how long after LockWorkStation the session is locked. "honoured": false models
// a machine whose logon UI refuses the request (LockWorkStation succeeds, nothing locks).
// "locked": the sessions that are locked when the machine boots.
//
// Live state "/sessions/locks/<id>": the session's changes, [{"at": ns, "locked": bool}, ...],
// in time order; the last one at or before a time is the state then.
#pragma once

#include <cstdint>

namespace sim::model {

struct SessionLockSettings {
    int64_t lockDelayMs = 150;
    bool honoured = true;
};
const SessionLockSettings& sessionLockSettings();

bool sessionLocked(uint32_t sessionId, int64_t nowNs);
// The machine time of the session's next change after `nowNs`, INT64_MAX when none is due.
int64_t nextSessionLockChangeNs(uint32_t sessionId, int64_t nowNs);
// Schedules a change at `atNs` (changes after it are dropped: the newest request wins) and
// journals it in "sessions": {"event": "lock"|"unlock", "session", "at", "cause"}.
void setSessionLocked(uint32_t sessionId, bool locked, int64_t atNs, const char* cause);

}  // namespace sim::model
