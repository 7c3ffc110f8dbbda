#include "hooks.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../desktops/desktops.h"
#include "../messages/message_queue.h"
#include "../text/object_names.h"
#include "model/processes.h"
#include "platform_sim/description.h"
#include "platform_sim/live.h"
#include "platform_sim/machine.h"

namespace sim::input {
namespace {

// ---- this process's hooks ---------------------------------------------------------------------

struct InstalledHook {
    uint64_t id;
    int kind;
    LowLevelHook hook;
    DWORD threadId;
    std::atomic<bool> silenced{false};  // timed out: skipped from then on
};

struct Chain {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::vector<std::shared_ptr<InstalledHook>> hooks;
};

Chain& chain() {
    static auto* c = new Chain();
    return *c;
}

std::shared_ptr<InstalledHook> localHook(uint64_t id) {
    Chain& c = chain();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const auto& h : c.hooks) {
        if (h->id == id) return h;
    }
    return nullptr;
}

// "input": {"hookTimeoutMs": n}; Windows waits at most 1000 ms whatever the setting says.
int64_t parseHookTimeoutNs(const desc::Field& input) {
    return std::clamp<int64_t>(input["hookTimeoutMs"].integer(1000), 1, 1000) * 1000000;
}
const desc::Section<int64_t> kHookTimeout{"input", parseHookTimeoutNs};

int64_t hookTimeoutNs() {
    return kHookTimeout.get();
}

// ---- the machine's hooks ----------------------------------------------------------------------
//
// Live area `hooks`: {"hooks": {"<pid>:<id>": {"pid", "id", "kind", "desktop", "seq",
// "silenced"}}, "nextSeq": n, "offers": {"<pid>": [{"offer", "hook", "event", "deadline"}]},
// "answers": {"<offer>": {"result", "next"}}}. Every process's hooks are listed with the order
// they were installed in; an event for a hook of another process is offered to that process,
// whose listener runs the hook on its installing thread and answers.

// Changes the live area; false when it cannot be written (the machine's root is gone, as when a
// test's machine has been taken down before a hook thread of the process ends).
bool updateHooks(const std::function<void(Json&)>& change) {
    try {
        live::update(live::Area::hooks, change);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string hookKey(uint32_t pid, uint64_t id) {
    return std::to_string(pid) + ":" + std::to_string(id);
}

Json eventJson(const LowLevelEvent& e) {
    return {
        {"hook", e.hook},           {"message", e.message}, {"pt", {e.pt.x, e.pt.y}},
        {"mouseData", e.mouseData}, {"vk", e.vkCode},       {"scan", e.scanCode},
        {"flags", e.flags},         {"time", e.time},       {"extraInfo", uint64_t(e.extraInfo)}};
}

LowLevelEvent eventFrom(const Json& j) {
    LowLevelEvent e;
    e.hook = j.value("hook", 0);
    e.message = j.value("message", 0u);
    if (j.contains("pt") && j["pt"].is_array() && j["pt"].size() == 2)
        e.pt = POINT{j["pt"][0].get<LONG>(), j["pt"][1].get<LONG>()};
    e.mouseData = j.value("mouseData", 0u);
    e.vkCode = j.value("vk", 0u);
    e.scanCode = j.value("scan", 0u);
    e.flags = j.value("flags", 0u);
    e.time = j.value("time", 0u);
    e.extraInfo = ULONG_PTR(j.value("extraInfo", uint64_t(0)));
    return e;
}

void silenceInRegistry(const std::string& key) {
    updateHooks([&](Json& doc) {
        if (doc.is_object() && doc.contains("hooks") && doc["hooks"].contains(key))
            doc["hooks"][key]["silenced"] = true;
    });
}

// One hook of the chain an event goes along: this process's own (`local`), or another's.
struct ChainEntry {
    uint32_t pid = 0;
    uint64_t id = 0;
    std::string key;
    std::shared_ptr<InstalledHook> local;
};

// The hooks of every process that see an event of this kind on the input desktop, the most
// recently installed first (as Windows calls them); a hook sees the events of the desktop its
// thread was on when it installed it.
std::vector<ChainEntry> chainFor(int kind) {
    Json doc = live::read(live::Area::hooks);
    if (!doc.is_object() || !doc.contains("hooks") || !doc["hooks"].is_object()) return {};
    std::wstring desktop = desktops::inputDesktopName();
    uint32_t self = GetCurrentProcessId();
    std::vector<std::pair<uint64_t, ChainEntry>> found;
    for (const auto& [key, h] : doc["hooks"].items()) {
        if (!h.is_object() || h.value("kind", 0) != kind || h.value("silenced", false)) continue;
        if (!text::sameObjectName(fromUtf8(h.value("desktop", std::string())), desktop)) continue;
        ChainEntry e;
        e.pid = h.value("pid", 0u);
        e.id = h.value("id", uint64_t(0));
        e.key = key;
        if (e.pid == self) {
            e.local = localHook(e.id);
            if (!e.local || e.local->silenced.load()) continue;
        } else if (!model::isRunning(e.pid)) {
            continue;  // a process that ended without taking its hooks out
        }
        found.emplace_back(h.value("seq", uint64_t(0)), std::move(e));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ChainEntry> out;
    for (auto& [seq, e] : found) out.push_back(std::move(e));
    return out;
}

struct RemoteAnswer {
    LRESULT result = 0;
    bool calledNext = false;
};

// Offers the event to a hook of another process and waits for the answer until `deadlineNs`;
// nullopt when none came in time or the process has gone.
std::optional<RemoteAnswer> offerRemote(const ChainEntry& hook, const LowLevelEvent& event,
                                        int64_t deadlineNs) {
    static std::atomic<uint64_t> nextOffer{1};
    std::string offer = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(nextOffer++);
    std::string queue = std::to_string(hook.pid);
    updateHooks([&](Json& doc) {
        doc["offers"][queue].push_back({{"offer", offer},
                                        {"hook", hook.id},
                                        {"event", eventJson(event)},
                                        {"deadline", deadlineNs}});
    });
    live::Watch watch{live::Area::hooks, live::Area::processes};
    while (true) {
        Json doc = live::read(live::Area::hooks);
        if (doc.is_object() && doc.contains("answers") && doc["answers"].contains(offer)) {
            const Json& a = doc["answers"][offer];
            RemoteAnswer answer{LRESULT(a.value("result", int64_t(0))), a.value("next", false)};
            updateHooks([&](Json& d) { d["answers"].erase(offer); });
            return answer;
        }
        bool running = model::isRunning(hook.pid);
        std::unique_lock<std::mutex> lock(waitMutex());
        if (!running || !waitUntil(lock, deadlineNs, [&] { return watch.changed(); })) break;
        watch.reset();
    }
    // Withdrawn: a listener that has not taken it yet will not.
    updateHooks([&](Json& doc) {
        if (!doc.is_object() || !doc.contains("offers") || !doc["offers"].contains(queue)) return;
        auto& q = doc["offers"][queue];
        for (auto it = q.begin(); it != q.end(); ++it) {
            if (it->value("offer", std::string()) == offer) {
                q.erase(it);
                break;
            }
        }
    });
    return std::nullopt;
}

// Runs a hook of this process for an event, on its installing thread when it has one; nullopt
// when that thread did not answer before `deadlineNs`.
std::optional<LRESULT> runLocal(const std::shared_ptr<InstalledHook>& h, const LowLevelEvent& e,
                                const CallNextHook& next, int64_t deadlineNs) {
    if (h->threadId == 0 || h->threadId == GetCurrentThreadId()) return h->hook(e, next);
    // The call is shared with the thread, because one that began but did not answer in time
    // finishes after the event has gone on.
    auto event = std::make_shared<LowLevelEvent>(e);
    return messages::sendToThread(
        h->threadId, [h, event, next] { return h->hook(*event, next); }, deadlineNs);
}

// The listener of a process with hooks: takes the events offered to its hooks by other
// processes and answers each once its hook has.
void answerOffer(const Json& offer) {
    std::string id = offer.value("offer", std::string());
    auto h = localHook(offer.value("hook", uint64_t(0)));
    auto calledNext = std::make_shared<std::atomic<bool>>(false);
    std::optional<LRESULT> result = LRESULT(0);
    if (h && !h->silenced.load()) {
        // The rest of the chain runs in the offering process once this hook has answered: here
        // it passes the event on and hears 0.
        CallNextHook next = [calledNext] {
            calledNext->store(true);
            return LRESULT(0);
        };
        result = runLocal(h, eventFrom(offer.value("event", Json::object())), next,
                          offer.value("deadline", int64_t(0)));
    } else {
        calledNext->store(true);  // gone meanwhile: the event goes on
    }
    if (!result) return;  // not answered in time: the offering process takes the hook out
    updateHooks([&](Json& doc) {
        doc["answers"][id] = {{"result", int64_t(*result)}, {"next", calledNext->load()}};
    });
}

void listen() {
    std::string queue = std::to_string(GetCurrentProcessId());
    while (true) {
        live::Watch watch{live::Area::hooks};
        Json doc = live::read(live::Area::hooks);
        bool waiting = doc.is_object() && doc.contains("offers") && doc["offers"].contains(queue) &&
                       !doc["offers"][queue].empty();
        if (waiting) {
            Json taken = Json::array();
            updateHooks([&](Json& d) {
                if (!d.is_object() || !d.contains("offers") || !d["offers"].contains(queue)) return;
                taken = d["offers"][queue];
                d["offers"].erase(queue);
            });
            // Each on its own thread: a hook that stalls keeps no other from answering.
            for (const auto& offer : taken) std::thread([offer] { answerOffer(offer); }).detach();
            continue;
        }
        std::unique_lock<std::mutex> lock(waitMutex());
        waitUntil(lock, INT64_MAX, [&] { return watch.changed(); });
    }
}

void ensureListener() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(listen).detach(); });
}

// One event's way along the chain. Shared with the calls sent to hook threads, because a call
// that began but did not answer in time finishes after the event has gone on.
struct Offer {
    std::vector<ChainEntry> hooks;
    LowLevelEvent event;
    std::mutex timedOutMutex;  // hooks on other threads call the rest of the chain
    Json timedOut = Json::array();
};

LRESULT callFrom(const std::shared_ptr<Offer>& offer, size_t index) {
    const auto& hooks = offer->hooks;
    for (; index < hooks.size(); index++) {
        const ChainEntry& h = hooks[index];
        if (h.local && h.local->silenced.load()) continue;
        int64_t deadline = clockNowNs() + hookTimeoutNs();
        if (h.local) {
            CallNextHook next = [offer, index] { return callFrom(offer, index + 1); };
            if (auto result = runLocal(h.local, offer->event, next, deadline)) return *result;
            // No answer in time (or the thread has gone): the event goes on to the next hook.
            h.local->silenced = true;
            silenceInRegistry(h.key);
            std::lock_guard<std::mutex> lock(offer->timedOutMutex);
            offer->timedOut.push_back(h.local->id);
            continue;
        }
        auto answer = offerRemote(h, offer->event, deadline);
        if (!answer) {
            silenceInRegistry(h.key);
            std::lock_guard<std::mutex> lock(offer->timedOutMutex);
            offer->timedOut.push_back(h.key);
            continue;
        }
        if (!answer->calledNext) return answer->result;
        LRESULT rest = callFrom(offer, index + 1);
        return answer->result != 0 ? answer->result : rest;
    }
    return 0;
}

}  // namespace

uint64_t installHook(int kind, LowLevelHook hook, DWORD threadId) {
    Chain& c = chain();
    auto h = std::make_shared<InstalledHook>();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        h->id = c.nextId++;
        h->kind = kind;
        h->hook = std::move(hook);
        h->threadId = threadId;
        c.hooks.push_back(h);
    }
    std::string desktop = toUtf8(desktops::threadDesktopName());
    uint32_t pid = GetCurrentProcessId();
    updateHooks([&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        uint64_t seq = doc.value("nextSeq", uint64_t(1));
        doc["nextSeq"] = seq + 1;
        doc["hooks"][hookKey(pid, h->id)] = {
            {"pid", pid}, {"id", h->id}, {"kind", kind}, {"desktop", desktop}, {"seq", seq}};
    });
    ensureListener();
    return h->id;
}

bool removeHook(uint64_t id) {
    Chain& c = chain();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = std::find_if(c.hooks.begin(), c.hooks.end(),
                               [id](const auto& h) { return h->id == id; });
        if (it == c.hooks.end()) return false;
        c.hooks.erase(it);
    }
    std::string key = hookKey(GetCurrentProcessId(), id);
    updateHooks([&](Json& doc) {
        if (doc.is_object() && doc.contains("hooks")) doc["hooks"].erase(key);
    });
    return true;
}

bool offerToHooks(const LowLevelEvent& event) {
    auto hooks = chainFor(event.hook);
    if (hooks.empty()) return false;
    auto offer = std::make_shared<Offer>();
    offer->hooks = std::move(hooks);
    offer->event = event;
    bool swallowed = callFrom(offer, 0) != 0;
    Json record = {{"hook", event.hook == WH_MOUSE_LL ? "mouse" : "keyboard"},
                   {"message", event.message},
                   {"flags", event.flags},
                   {"extraInfo", uint64_t(event.extraInfo)},
                   {"swallowed", swallowed}};
    if (event.hook == WH_MOUSE_LL) {
        record["pt"] = {event.pt.x, event.pt.y};
        record["mouseData"] = event.mouseData;
    } else {
        record["vk"] = event.vkCode;
        record["scan"] = event.scanCode;
    }
    {
        std::lock_guard<std::mutex> lock(offer->timedOutMutex);
        if (!offer->timedOut.empty()) record["timedOut"] = offer->timedOut;
    }
    journal("hooks", std::move(record));
    return swallowed;
}

}  // namespace sim::input
