#include "hooks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "../messages/message_queue.h"
#include "platform_sim/description.h"
#include "platform_sim/machine.h"

namespace sim::input {
namespace {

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
    std::vector<std::shared_ptr<InstalledHook>> hooks;  // most recent first
};

Chain& chain() {
    static auto* c = new Chain();
    return *c;
}

// "input": {"hookTimeoutMs": n}; Windows waits at most 1000 ms whatever the setting says.
int64_t parseHookTimeoutNs(const desc::Field& input) {
    return std::clamp<int64_t>(input["hookTimeoutMs"].integer(1000), 1, 1000) * 1000000;
}
const desc::Section<int64_t> kHookTimeout{"input", parseHookTimeoutNs};

int64_t hookTimeoutNs() {
    return kHookTimeout.get();
}

using Hooks = std::vector<std::shared_ptr<InstalledHook>>;

// One event's way along the chain. Shared with the calls sent to hook threads, because a call
// that began but did not answer in time finishes after the event has gone on.
struct Offer {
    Hooks hooks;
    LowLevelEvent event;
    std::mutex timedOutMutex;  // hooks on other threads call the rest of the chain
    Json timedOut = Json::array();
};

LRESULT callFrom(const std::shared_ptr<Offer>& offer, size_t index) {
    const Hooks& hooks = offer->hooks;
    for (;; index++) {
        while (index < hooks.size() &&
               (hooks[index]->kind != offer->event.hook || hooks[index]->silenced.load()))
            index++;
        if (index >= hooks.size()) return 0;
        const auto& h = hooks[index];
        CallNextHook next = [offer, index] { return callFrom(offer, index + 1); };
        if (h->threadId == 0 || h->threadId == GetCurrentThreadId())
            return h->hook(offer->event, next);
        auto result = sim::messages::sendToThread(
            h->threadId, [h, offer, next] { return h->hook(offer->event, next); },
            clockNowNs() + hookTimeoutNs());
        if (result) return *result;
        // No answer in time (or the thread has gone): the event goes on to the next hook.
        h->silenced = true;
        std::lock_guard<std::mutex> lock(offer->timedOutMutex);
        offer->timedOut.push_back(h->id);
    }
}

}  // namespace

uint64_t installHook(int kind, LowLevelHook hook, DWORD threadId) {
    Chain& c = chain();
    std::lock_guard<std::mutex> lock(c.mutex);
    uint64_t id = c.nextId++;
    auto h = std::make_shared<InstalledHook>();
    h->id = id;
    h->kind = kind;
    h->hook = std::move(hook);
    h->threadId = threadId;
    c.hooks.insert(c.hooks.begin(), std::move(h));
    return id;
}

bool removeHook(uint64_t id) {
    Chain& c = chain();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (auto it = c.hooks.begin(); it != c.hooks.end(); ++it) {
        if ((*it)->id == id) {
            c.hooks.erase(it);
            return true;
        }
    }
    return false;
}

bool offerToHooks(const LowLevelEvent& event) {
    Hooks hooks;
    {
        Chain& c = chain();
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& h : c.hooks) {
            if (h->kind == event.hook && !h->silenced.load()) {
                hooks = c.hooks;  // hooks may install or remove hooks while they run
                break;
            }
        }
    }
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
