// File lists on the clipboard (CF_HDROP with UTF-16 DROPFILES): read, write, clear while it still
// holds a given list, and the change counter. Every path is an absolute drive path or a UNC path;
// every failure is an Error with the code "CLIPBOARD_ERROR", and the clipboard is never left open.
#include <shellapi.h>
#include <shlobj_core.h>
#include <windows.h>

#include <node_api.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "functions.h"

namespace hostinput {
namespace {

constexpr size_t kMostFiles = 256;
constexpr size_t kMostPathUnits = 32767;
constexpr const char* kErrorCode = "CLIPBOARD_ERROR";

napi_value fail(napi_env env, const char* message) {
    napi_throw_error(env, kErrorCode, message);
    return nullptr;
}

bool asciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsValidClipboardPath(const std::u16string& path) {
    if (path.empty() || path.size() > kMostPathUnits) return false;
    if (path.find(u'\0') != std::u16string::npos) return false;
    if (path.size() >= 3 && asciiLetter(path[0]) && path[1] == u':' &&
        (path[2] == u'\\' || path[2] == u'/'))
        return true;
    // \\server\share...: a server and a share, each of at least one unit, not a device or
    // long-path prefix.
    if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\' || path[2] == u'?' ||
        path[2] == u'.')
        return false;
    size_t separator = path.find(u'\\', 2);
    return separator != std::u16string::npos && separator > 2 && separator + 1 < path.size() &&
           path[separator + 1] != u'\\';
}

// The argument list: exactly one array of 1 to 256 elements.
std::optional<std::vector<napi_value>> ReadListArgument(napi_env env, napi_callback_info info) {
    Arguments args = readArguments(env, info, 2);
    if (args.count != 1) return std::nullopt;
    bool isArray = false;
    if (napi_is_array(env, args.values[0], &isArray) != napi_ok || !isArray) return std::nullopt;
    uint32_t length = 0;
    napi_get_array_length(env, args.values[0], &length);
    if (length < 1 || length > kMostFiles) return std::nullopt;
    std::vector<napi_value> items(length);
    for (uint32_t i = 0; i < length; i++) napi_get_element(env, args.values[0], i, &items[i]);
    return items;
}

std::optional<std::u16string> ReadPathElement(napi_env env, napi_value value) {
    auto units = utf16Argument(env, value);
    if (!units || units->empty() || units->size() > kMostPathUnits) return std::nullopt;
    return units;
}

// The file list in the clipboard's CF_HDROP, which the caller holds open; nothing when a listed
// path is unusable. `tooMany` is set for a list longer than 256.
struct DropList {
    std::vector<std::u16string> paths;
    bool tooMany = false;
    bool invalid = false;
};

DropList ReadDropList(HDROP drop) {
    DropList list;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (count > kMostFiles) {
        list.tooMany = true;
        return list;
    }
    for (UINT i = 0; i < count; i++) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length < 1 || length > kMostPathUnits) {
            list.invalid = true;
            return list;
        }
        std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
        if (DragQueryFileW(drop, i, buffer.data(), length + 1) != length) {
            list.invalid = true;
            return list;
        }
        std::u16string path = Utf16FromWide(std::wstring(buffer.data(), length));
        if (!IsValidClipboardPath(path)) {
            list.invalid = true;
            return list;
        }
        list.paths.push_back(std::move(path));
    }
    return list;
}

// What the clipboard held before a write, so that a write that fails after emptying it can put
// the user's contents back. Formats whose data is not a global memory block are not kept.
using SavedFormats = std::vector<std::pair<UINT, std::vector<uint8_t>>>;

SavedFormats SaveClipboardContents() {
    SavedFormats saved;
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        HANDLE data = GetClipboardData(format);
        SIZE_T size = data ? GlobalSize(data) : 0;
        const auto* bytes = size ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
        if (!bytes) continue;
        saved.emplace_back(format, std::vector<uint8_t>(bytes, bytes + size));
        GlobalUnlock(data);
    }
    return saved;
}

void RestoreClipboardContents(const SavedFormats& saved) {
    for (const auto& [format, bytes] : saved) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        void* memory = block ? GlobalLock(block) : nullptr;
        if (!memory) {
            if (block) GlobalFree(block);
            continue;
        }
        std::memcpy(memory, bytes.data(), bytes.size());
        GlobalUnlock(block);
        if (!SetClipboardData(format, block)) GlobalFree(block);
    }
}

napi_value pathArray(napi_env env, const std::vector<std::u16string>& paths) {
    napi_value result = nullptr;
    napi_create_array_with_length(env, paths.size(), &result);
    for (size_t i = 0; i < paths.size(); i++) {
        napi_value s = nullptr;
        napi_create_string_utf16(env, paths[i].data(), paths[i].size(), &s);
        napi_set_element(env, result, uint32_t(i), s);
    }
    return result;
}

}  // namespace

napi_value clipboardChangeCount(napi_env env, napi_callback_info) {
    napi_value result = nullptr;
    napi_create_uint32(env, GetClipboardSequenceNumber(), &result);
    return result;
}

napi_value readClipboardFiles(napi_env env, napi_callback_info) {
    if (!IsClipboardFormatAvailable(CF_HDROP)) return pathArray(env, {});
    if (!OpenClipboard(nullptr)) return fail(env, "Cannot open clipboard");
    HANDLE data = GetClipboardData(CF_HDROP);
    if (!data) {
        CloseClipboard();
        return fail(env, "Cannot read clipboard files");
    }
    DropList list = ReadDropList(static_cast<HDROP>(data));
    CloseClipboard();
    if (list.tooMany) return fail(env, "Too many clipboard files (maximum 256)");
    if (list.invalid) return fail(env, "Invalid clipboard file path");
    return pathArray(env, list.paths);
}

napi_value writeClipboardFiles(napi_env env, napi_callback_info info) {
    auto items = ReadListArgument(env, info);
    if (!items) return fail(env, "Invalid clipboard files count");
    std::vector<std::u16string> paths;
    size_t units = 1;
    for (napi_value item : *items) {
        auto path = ReadPathElement(env, item);
        if (!path) return fail(env, "Invalid clipboard file path");
        std::wstring wide = WideFromUtf16(*path);
        if (!IsValidClipboardPath(*path) ||
            GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            return fail(env, "Invalid or missing clipboard file path");
        units += path->size() + 1;
        paths.push_back(std::move(*path));
    }
    size_t bytes = sizeof(DROPFILES) + 2 * units;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!block) return fail(env, "Clipboard allocation failed");
    auto* memory = static_cast<uint8_t*>(GlobalLock(block));
    if (!memory) {
        GlobalFree(block);
        return fail(env, "Clipboard allocation lock failed");
    }
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(memory, &header, sizeof header);
    // Little-endian UTF-16 units, each path ended by a NUL; the zeroed block ends the list.
    size_t at = sizeof(DROPFILES);
    for (const auto& path : paths) {
        for (char16_t unit : path) {
            memory[at++] = uint8_t(unit & 0xff);
            memory[at++] = uint8_t(unit >> 8);
        }
        at += 2;
    }
    GlobalUnlock(block);

    HWND owner = CreateWindowExW(0, L"STATIC", L"OrvendeliaClipboard", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!owner) {
        GlobalFree(block);
        return fail(env, "Cannot create clipboard owner");
    }
    if (!OpenClipboard(owner)) {
        DestroyWindow(owner);
        GlobalFree(block);
        return fail(env, "Cannot open clipboard");
    }
    SavedFormats saved = SaveClipboardContents();
    bool emptied = EmptyClipboard() != FALSE;
    if (!emptied || !SetClipboardData(CF_HDROP, block)) {
        // The user's clipboard is not lost to a write that failed.
        if (emptied) RestoreClipboardContents(saved);
        CloseClipboard();
        DestroyWindow(owner);
        GlobalFree(block);
        return fail(env, "File clipboard write failed");
    }
    CloseClipboard();
    DestroyWindow(owner);
    return booleanResult(env, true);
}

napi_value clearClipboardFiles(napi_env env, napi_callback_info info) {
    auto items = ReadListArgument(env, info);
    if (!items) return fail(env, "Invalid clipboard files count");
    std::vector<std::u16string> paths;
    for (napi_value item : *items) {
        auto path = ReadPathElement(env, item);
        if (!path || !IsValidClipboardPath(*path)) return fail(env, "Invalid clipboard file path");
        paths.push_back(std::move(*path));
    }
    if (!OpenClipboard(nullptr)) return fail(env, "Cannot open clipboard");
    if (!IsClipboardFormatAvailable(CF_HDROP)) {
        CloseClipboard();
        return booleanResult(env, false);
    }
    HANDLE data = GetClipboardData(CF_HDROP);
    if (!data) {
        CloseClipboard();
        return fail(env, "Cannot read clipboard files");
    }
    auto drop = static_cast<HDROP>(data);
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    bool same = count == paths.size();
    for (UINT i = 0; same && i < count; i++) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
        same = length > 0 && DragQueryFileW(drop, i, buffer.data(), length + 1) == length &&
               Utf16FromWide(std::wstring(buffer.data(), length)) == paths[i];
    }
    if (!same) {
        CloseClipboard();
        return booleanResult(env, false);
    }
    if (!EmptyClipboard()) {
        CloseClipboard();
        return fail(env, "File clipboard cleanup failed");
    }
    CloseClipboard();
    return booleanResult(env, true);
}

}  // namespace hostinput
