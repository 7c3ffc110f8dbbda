// The secure-desktop pipe's frame reader and the records inside client frames, as the agent's
// server dispatches them: capture requests, bit rates, and input records down to the absolute
// pointer positions injected on a few screen layouts. The first input byte sets the size of the
// pieces the rest arrives in (0: all at once), as reads from the pipe cut the stream anywhere.
#include <cstddef>
#include <cstdint>

#include "pipe_protocol.h"
#include "pointer_mapping.h"

namespace {

// Virtual screens with the captured monitor inside: one monitor, one left of the primary, the
// largest the coordinates allow, the smallest injected to.
struct Layout {
    RECT monitor, virtualScreen;
};
constexpr Layout kLayouts[] = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    {{-1920, -200, 0, 880}, {-1920, -200, 2560, 1440}},
    {{-2147483647, -2147483647, 2147483647, 2147483647},
     {-2147483647, -2147483647, 2147483647, 2147483647}},
    {{5, 5, 7, 7}, {5, 5, 7, 7}},
};

void checkPointer(const InputRecord& r) {
    for (const auto& layout : kLayouts) {
        LONG dx = -1, dy = -1;
        if (!absolutePointer(r.kind, r.pointer.x, r.pointer.y, layout.monitor, layout.virtualScreen,
                             dx, dy)) {
            __builtin_trap();  // every layout has a monitor and at least 2 x 2 pixels
        }
        // A valid record lands on the virtual desktop.
        if (dx < 0 || dx > 65535 || dy < 0 || dy > 65535) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = data[0] ? data[0] : size;
    data++;
    size--;
    FrameReader reader;
    auto dispatch = [](uint8_t type, const uint8_t* payload, uint32_t n) {
        if (n > kMaxClientPayload) __builtin_trap();
        if (type == uint8_t(PipeMessageType::StartCapture)) {
            if (auto r = parseCaptureRequest(payload, n)) {
                if (r->width % 2 || r->height % 2 || r->fps == 0 || r->fps > 120 || r->codec > 1) {
                    __builtin_trap();
                }
            }
        } else if (type == uint8_t(PipeMessageType::SetBitrate)) {
            if (auto b = parseBitrate(payload, n); b && (*b < kMinBitrate || *b > kMaxBitrate)) {
                __builtin_trap();
            }
        } else if (type == uint8_t(PipeMessageType::SecureInput) ||
                   type == uint8_t(PipeMessageType::DefaultInput)) {
            if (!inputBatchSizeValid(n)) return;
            for (size_t i = 0; i < n / sizeof(InputRecord); i++) {
                InputRecord r = inputRecordAt(payload, i);
                bool valid = inputRecordValid(r, type == uint8_t(PipeMessageType::DefaultInput));
                if (valid && (r.kind == kInputPointer || r.kind == kInputPixelPointer))
                    checkPointer(r);
            }
        }
    };
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!reader.mayAccept(n)) return 0;
        reader.append(data + at, n);
        if (reader.parse(dispatch) == FrameReader::Result::Overlong) return 0;
        if (reader.buffered() > kMaxUnparsedBytes) __builtin_trap();
    }
    return 0;
}
