// The clipboard, one for the machine (live area `clipboard`): who has it open, who owns it, its
// sequence number and its formats as bytes. A process reads a format through a global memory
// block of its own, made once per content and format, that stays valid until the contents
// change; a block handed to SetClipboardData belongs to the system from then on.
//
// Live document: {"sequence": n, "open": {"process", "thread", "window", "untilMs"},
//                 "owner": hwnd, "ownerProcess": pid, "formats": {"15": "hex bytes", ...}}
// An "open" entry counts while its process runs (and until "untilMs" of machine time, when given).
// A format whose value is null is delayed: its owner renders it when it is first read
// (WM_RENDERFORMAT), and it goes when its owner does. The GDI formats (bitmaps, palettes,
// enhanced metafiles and the GDI object range) are read as GDI object handles, not global memory.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "../globalmem/global_memory.h"
#include "../messages/message_queue.h"
#include "model/processes.h"
#include "platform_sim/machine.h"

namespace {
const sim::FaultPointOf<BOOL> kOpenClipboard{"OpenClipboard", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kCloseClipboard{"CloseClipboard", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<BOOL> kEmptyClipboard{"EmptyClipboard", sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<HANDLE> kSetClipboardData{"SetClipboardData", sim::FailsWith::LastError,
                                                  nullptr};
const sim::FaultPointOf<HANDLE> kGetClipboardData{"GetClipboardData", sim::FailsWith::LastError,
                                                  nullptr};
const sim::FaultPointOf<BOOL> kIsClipboardFormatAvailable{"IsClipboardFormatAvailable",
                                                          sim::FailsWith::LastError, FALSE};
const sim::FaultPointOf<DWORD> kGetClipboardSequenceNumber{"GetClipboardSequenceNumber",
                                                           sim::FailsWith::Value, 0, "returns 0"};
const sim::FaultPointOf<UINT> kEnumClipboardFormats{"EnumClipboardFormats",
                                                    sim::FailsWith::LastError, 0};
const sim::FaultPointOf<HWND> kGetClipboardOwner{"GetClipboardOwner", sim::FailsWith::LastError,
                                                 nullptr};
}  // namespace

namespace {

using sim::Json;

Json readClipboard() {
    Json doc = sim::live::read(sim::live::Area::clipboard);
    return doc.is_object() ? doc : Json::object();
}

uint32_t sequenceOf(const Json& doc) {
    return doc.contains("sequence") && doc["sequence"].is_number_unsigned()
               ? doc["sequence"].get<uint32_t>()
               : 0;
}

// Whether the "open" entry still holds the clipboard.
bool heldOpen(const Json& doc) {
    if (!doc.contains("open") || !doc["open"].is_object()) return false;
    const Json& open = doc["open"];
    uint32_t pid = open.value("process", 0u);
    if (open.contains("untilMs") && open["untilMs"].is_number() &&
        double(sim::clockNowNs()) / 1e6 >= open["untilMs"].get<double>())
        return false;
    return pid == GetCurrentProcessId() || sim::model::isRunning(pid);
}

bool openedByThisThread(const Json& doc) {
    return heldOpen(doc) && doc["open"].value("process", 0u) == GetCurrentProcessId() &&
           doc["open"].value("thread", 0u) == GetCurrentThreadId();
}

// The owner window while it exists: a window of a running process that has not been destroyed
// (a destroyed window of this process is taken off at once, see ownerWindowGone).
uint64_t liveOwner(const Json& doc) {
    uint64_t owner = doc.value("owner", uint64_t(0));
    if (owner == 0) return 0;
    uint32_t pid = doc.value("ownerProcess", 0u);
    if (pid == 0 || pid == GetCurrentProcessId()) return owner;
    return sim::model::isRunning(pid) ? owner : 0;
}

// A format the clipboard offers now: one with data, or a delayed one whose owner is still there
// to render it (the system drops unrendered formats when their owner goes).
bool offered(const Json& doc, const std::string& key) {
    if (!doc.contains("formats") || !doc["formats"].is_object() || !doc["formats"].contains(key))
        return false;
    const Json& value = doc["formats"][key];
    return value.is_string() || (value.is_null() && liveOwner(doc) != 0);
}

// Formats whose data is a GDI object, not a global memory block.
bool isGdiFormat(UINT format) {
    return format == CF_BITMAP || format == CF_PALETTE || format == CF_ENHMETAFILE ||
           format == CF_DSPBITMAP || format == CF_DSPENHMETAFILE ||
           (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
}

// The render this process's GetClipboardData has asked an owner window of this process for:
// the owner puts the data with SetClipboardData without opening the clipboard.
struct Rendering {
    UINT format = 0;
    DWORD ownerThread = 0;
};
std::mutex renderingMutex;
std::optional<Rendering> rendering;

bool renderingFor(UINT format) {
    std::lock_guard<std::mutex> lock(renderingMutex);
    return rendering && rendering->format == format &&
           rendering->ownerThread == GetCurrentThreadId();
}

// Asks the owner to render a delayed format, as WM_RENDERFORMAT does, and waits for its answer.
// Only an owner window of this process can be asked; one of another process is not reached.
void askOwnerToRender(HWND owner, UINT format) {
    auto window = sim::messages::ownWindow(owner);
    sim::journal("clipboard", {{"call", "WM_RENDERFORMAT"},
                               {"format", format},
                               {"owner", uint64_t(uintptr_t(owner))},
                               {"asked", window.has_value()}});
    if (!window) return;
    {
        std::lock_guard<std::mutex> lock(renderingMutex);
        rendering = Rendering{format, window->tid};
    }
    if (window->tid == GetCurrentThreadId()) {
        sim::messages::callWindowProc(owner, WM_RENDERFORMAT, format, 0);
    } else {
        sim::messages::sendToThread(
            window->tid,
            [=] { return sim::messages::callWindowProc(owner, WM_RENDERFORMAT, format, 0); },
            INT64_MAX);
    }
    std::lock_guard<std::mutex> lock(renderingMutex);
    rendering.reset();
}

// A destroyed owner window of this process leaves the clipboard without an owner, and without
// the formats it never rendered.
void ownerWindowGone(HWND hwnd) {
    Json doc = sim::live::read(sim::live::Area::clipboard);
    if (!doc.is_object() || doc.value("owner", uint64_t(0)) != uint64_t(uintptr_t(hwnd))) return;
    sim::live::update(sim::live::Area::clipboard, [&](Json& d) {
        if (!d.is_object() || d.value("owner", uint64_t(0)) != uint64_t(uintptr_t(hwnd))) return;
        d["owner"] = 0;
        d.erase("ownerProcess");
        if (!d.contains("formats") || !d["formats"].is_object()) return;
        for (auto it = d["formats"].begin(); it != d["formats"].end();) {
            it = it->is_null() ? d["formats"].erase(it) : std::next(it);
        }
    });
}
const bool kOwnerWatched = (sim::messages::addWindowGone(ownerWindowGone), true);

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    auto value = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(value(hex[i]) * 16 + value(hex[i + 1])));
    return out;
}

// The blocks this process was given for the clipboard's contents: one per format and content,
// for the one sequence number they belong to.
struct HandedBlock {
    HGLOBAL block = nullptr;
    std::string hex;
};
struct Handed {
    uint32_t sequence = 0;
    std::map<UINT, HandedBlock> blocks;
};
std::mutex handedMutex;
Handed handed;

void forgetHanded(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(handedMutex);
    if (handed.sequence == sequence) return;
    for (auto& [format, given] : handed.blocks) sim::globalmem::release(given.block);
    handed.blocks.clear();
    handed.sequence = sequence;
}

}  // namespace

BOOL WINAPI OpenClipboard(HWND owner) {
    SIM_FAULT(kOpenClipboard);
    bool opened = false;
    sim::live::update(sim::live::Area::clipboard, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        // The thread that has it open may open it again.
        if (heldOpen(doc) && !openedByThisThread(doc)) return;
        doc["open"] = {{"process", GetCurrentProcessId()},
                       {"thread", GetCurrentThreadId()},
                       {"window", uint64_t(uintptr_t(owner))}};
        opened = true;
    });
    if (!opened) SetLastError(ERROR_ACCESS_DENIED);
    return opened ? TRUE : FALSE;
}

BOOL WINAPI CloseClipboard(void) {
    SIM_FAULT(kCloseClipboard);
    bool closed = false;
    sim::live::update(sim::live::Area::clipboard, [&](Json& doc) {
        if (!doc.is_object() || !openedByThisThread(doc)) return;
        doc.erase("open");
        closed = true;
    });
    if (!closed) SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return closed ? TRUE : FALSE;
}

// The window that opened the clipboard becomes its owner (none when it was opened without one).
BOOL WINAPI EmptyClipboard(void) {
    SIM_FAULT(kEmptyClipboard);
    bool emptied = false;
    uint32_t sequence = 0;
    sim::live::update(sim::live::Area::clipboard, [&](Json& doc) {
        if (!doc.is_object() || !openedByThisThread(doc)) return;
        doc["formats"] = Json::object();
        doc["owner"] = doc["open"].value("window", uint64_t(0));
        doc["ownerProcess"] = GetCurrentProcessId();
        sequence = sequenceOf(doc) + 1;
        doc["sequence"] = sequence;
        emptied = true;
    });
    if (!emptied) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    forgetHanded(sequence);
    sim::journal("clipboard", {{"call", "EmptyClipboard"}, {"sequence", sequence}});
    return TRUE;
}

// Only the owner that emptied the clipboard through its window may put data on it, or the owner
// asked to render a format, without opening it. No data (a null handle) is delayed rendering:
// the owner promises the format and renders it when it is first read.
HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
    SIM_FAULT(kSetClipboardData);
    std::optional<std::vector<uint8_t>> bytes;
    if (data) {
        bytes = sim::globalmem::contents(data);
        if (!bytes) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    bool rendered = data && renderingFor(format);
    DWORD error = 0;
    uint32_t sequence = 0;
    sim::live::update(sim::live::Area::clipboard, [&](Json& doc) {
        if (!doc.is_object()) doc = Json::object();
        if (!rendered) {
            if (!openedByThisThread(doc)) {
                error = ERROR_CLIPBOARD_NOT_OPEN;
                return;
            }
            uint64_t window = doc["open"].value("window", uint64_t(0));
            if (window == 0 || doc.value("owner", uint64_t(0)) != window) {
                error = ERROR_CLIPBOARD_NOT_OPEN;
                return;
            }
        }
        if (!doc.contains("formats") || !doc["formats"].is_object())
            doc["formats"] = Json::object();
        doc["formats"][std::to_string(format)] = bytes ? Json(hexOf(*bytes)) : Json(nullptr);
        sequence = sequenceOf(doc) + 1;
        doc["sequence"] = sequence;
    });
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    forgetHanded(sequence);
    if (!data) {
        sim::journal("clipboard", {{"call", "SetClipboardData"},
                                   {"format", format},
                                   {"delayed", true},
                                   {"sequence", sequence}});
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    sim::globalmem::handOver(data);
    {
        std::lock_guard<std::mutex> lock(handedMutex);
        handed.blocks[format] = {data, hexOf(*bytes)};
    }
    sim::journal("clipboard", {{"call", "SetClipboardData"},
                               {"format", format},
                               {"bytes", hexOf(*bytes)},
                               {"sequence", sequence}});
    return data;
}

HANDLE WINAPI GetClipboardData(UINT format) {
    SIM_FAULT(kGetClipboardData);
    Json doc = readClipboard();
    if (!openedByThisThread(doc)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    std::string key = std::to_string(format);
    if (!offered(doc, key)) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    if (doc["formats"][key].is_null()) {
        askOwnerToRender(HWND(uintptr_t(liveOwner(doc))), format);
        doc = readClipboard();
        if (!doc.contains("formats") || !doc["formats"].is_object() ||
            !doc["formats"].contains(key) || !doc["formats"][key].is_string()) {
            SetLastError(ERROR_NOT_FOUND);
            return nullptr;
        }
    }
    // A GDI object: no memory of the process's to read (GDI itself is not modelled).
    if (isGdiFormat(format)) return HANDLE(uintptr_t(0x6B0000) + format);
    uint32_t sequence = sequenceOf(doc);
    forgetHanded(sequence);
    std::lock_guard<std::mutex> lock(handedMutex);
    const std::string hex = doc["formats"][key].get<std::string>();
    auto it = handed.blocks.find(format);
    if (it != handed.blocks.end()) {
        if (it->second.hex == hex) return it->second.block;
        sim::globalmem::release(it->second.block);
        handed.blocks.erase(it);
    }
    auto bytes = bytesOf(hex);
    HGLOBAL block = sim::globalmem::allocate(GMEM_MOVEABLE, bytes.size());
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        sim::InternalCall internal;
        void* p = GlobalLock(block);
        if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    sim::globalmem::handOver(block);
    handed.blocks[format] = {block, hex};
    return block;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    SIM_FAULT(kIsClipboardFormatAvailable);
    Json doc = readClipboard();
    bool present = offered(doc, std::to_string(format));
    SetLastError(NO_ERROR);
    return present ? TRUE : FALSE;
}

// The formats in increasing number; 0 after the last, with NO_ERROR.
UINT WINAPI EnumClipboardFormats(UINT format) {
    SIM_FAULT(kEnumClipboardFormats);
    Json doc = readClipboard();
    if (!openedByThisThread(doc)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return 0;
    }
    UINT next = 0;
    if (doc.contains("formats") && doc["formats"].is_object()) {
        for (const auto& [key, value] : doc["formats"].items()) {
            if (!offered(doc, key)) continue;
            UINT f = UINT(std::strtoul(key.c_str(), nullptr, 10));
            if (f > format && (next == 0 || f < next)) next = f;
        }
    }
    SetLastError(NO_ERROR);
    return next;
}

DWORD WINAPI GetClipboardSequenceNumber(void) {
    SIM_FAULT(kGetClipboardSequenceNumber);
    return sequenceOf(readClipboard());
}

HWND WINAPI GetClipboardOwner(void) {
    SIM_FAULT(kGetClipboardOwner);
    Json doc = readClipboard();
    SetLastError(NO_ERROR);
    return HWND(uintptr_t(liveOwner(doc)));
}
