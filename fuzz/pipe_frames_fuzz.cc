// The secure-desktop pipe's frame reader and the records inside client frames. The first input
// byte sets the size of the pieces the rest arrives in (0: all at once), as reads from the pipe
// cut the stream anywhere.
#include <cstddef>
#include <cstdint>

#include "pipe_protocol.h"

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
                inputRecordValid(r, type == uint8_t(PipeMessageType::DefaultInput));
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
