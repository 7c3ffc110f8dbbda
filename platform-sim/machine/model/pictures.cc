#include "model/pictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace sim::model {
namespace {

constexpr int64_t kSecond = 1000000000;

enum class Kind { Animated, Solid, Image, Static, Unknown };

Kind kindOf(const Json& picture) {
    std::string kind =
        picture.is_object() ? picture.value("kind", std::string("animated")) : "animated";
    if (kind == "animated") return Kind::Animated;
    if (kind == "solid") return Kind::Solid;
    if (kind == "image") return Kind::Image;
    if (kind == "static") return Kind::Static;
    return Kind::Unknown;
}

int64_t hz(int refreshHz) {
    return refreshHz > 0 ? refreshHz : 60;
}

// The refresh that machine time `t` falls in, and the time refresh `n` begins (the inverse).
int64_t refreshAt(int64_t t, int64_t rate) {
    if (t < 0) t = 0;
    return (t / kSecond) * rate + (t % kSecond) * rate / kSecond;
}
int64_t refreshStart(int64_t n, int64_t rate) {
    return (n / rate) * kSecond + ((n % rate) * kSecond + rate - 1) / rate;
}

void fillBlack(uint8_t* bgra, uint32_t width, uint32_t height, size_t pitch) {
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* row = bgra + pitch * y;
        for (uint32_t x = 0; x < width; x++) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
}

// A grey (or white or black) opaque rectangle.
void fillRect(uint8_t* bgra, size_t pitch, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
              uint8_t value) {
    for (uint32_t y = y0; y < y1; y++) {
        uint8_t* p = bgra + pitch * y + size_t(x0) * 4;
        for (uint32_t x = x0; x < x1; x++, p += 4) {
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
    }
}

// Bounces over [0, span]: 0, step, 2 step, ..., span, ..., 0.
uint32_t bounce(int64_t n, uint32_t step, uint32_t span) {
    if (span == 0) return 0;
    int64_t pos = (n * step) % (2 * int64_t(span));
    return uint32_t(pos <= span ? pos : 2 * int64_t(span) - pos);
}

void drawAnimated(int64_t n, uint8_t* bgra, uint32_t width, uint32_t height, size_t pitch) {
    // The gradient drifts three steps of 256 across the width per refresh.
    std::vector<uint8_t> blue(width), red(width);
    for (uint32_t x = 0; x < width; x++) {
        auto v = uint8_t((uint64_t(x) * 256 / width + uint64_t(n) * 3) & 255);
        blue[x] = v;
        red[x] = uint8_t(255 - v);
    }
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* row = bgra + pitch * y;
        auto green = uint8_t(height > 1 ? uint64_t(y) * 255 / (height - 1) : 0);
        for (uint32_t x = 0; x < width; x++) {
            row[4 * x] = blue[x];
            row[4 * x + 1] = green;
            row[4 * x + 2] = red[x];
            row[4 * x + 3] = 255;
        }
    }
    uint32_t bw = std::max(1u, width / 8), bh = std::max(1u, height / 6);
    uint32_t bx = bounce(n, std::max(1u, width / 240), width - bw);
    uint32_t by = bounce(n, std::max(1u, height / 360), height - bh);
    fillRect(bgra, pitch, bx, by, bx + bw, by + bh, 255);
    uint32_t side = std::max(1u, std::min(width, height) / 40);
    if (16 * side <= width && side <= height) {
        for (uint32_t bit = 0; bit < 16; bit++) {
            uint8_t value = (uint64_t(n) >> bit) & 1 ? 255 : 0;
            fillRect(bgra, pitch, bit * side, height - side, (bit + 1) * side, height, value);
        }
    }
}

bool parseColor(const Json& value, uint8_t rgb[3]) {
    if (value.is_array() && value.size() == 3) {
        for (int i = 0; i < 3; i++) {
            if (!value[size_t(i)].is_number_integer()) return false;
            int c = value[size_t(i)].get<int>();
            if (c < 0 || c > 255) return false;
            rgb[i] = uint8_t(c);
        }
        return true;
    }
    if (!value.is_string()) return false;
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() != 7 || s[0] != '#') return false;
    for (int i = 0; i < 3; i++) {
        int c = 0;
        for (int k = 1; k <= 2; k++) {
            char ch = s[size_t(2 * i + k)];
            int d = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            c = c * 16 + d;
        }
        rgb[i] = uint8_t(c);
    }
    return true;
}

// ---- images ---------------------------------------------------------------------------------

struct Image {
    int64_t mtimeNs = -1;
    int64_t size = -1;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string error;
};

std::filesystem::path imagePath(const Json& picture) {
    std::string path = picture.value("path", std::string());
    if (path.size() >= 2 && path[1] == ':') return hostPath(fromUtf8(path));
    if (!path.empty() && path[0] == '/') return path;
    return {};
}

bool fileStamp(const std::filesystem::path& path, int64_t& mtimeNs, int64_t& size) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    mtimeNs = int64_t(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
    size = int64_t(st.st_size);
    return true;
}

// Reads one header number of a PPM file, skipping blanks and comments.
bool ppmNumber(std::istream& in, uint32_t& value) {
    int c = in.get();
    while (c == '#' || std::isspace(c)) {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = in.get();
        }
        c = in.get();
    }
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + uint64_t(c - '0');
        if (v > 1000000) return false;
        c = in.get();
    }
    value = uint32_t(v);
    return std::isspace(c);  // exactly one blank ends the number
}

void loadPpm(const std::filesystem::path& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    uint32_t width = 0, height = 0, maxval = 0;
    if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '6' || !ppmNumber(in, width) ||
        !ppmNumber(in, height) || !ppmNumber(in, maxval) || width == 0 || height == 0 ||
        width > 16384 || height > 16384 || maxval == 0 || maxval > 255) {
        image.error =
            "not a binary PPM (P6) picture with at most 8 bits a sample: " + path.string();
        return;
    }
    image.rgb.resize(size_t(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()))) {
        image.rgb.clear();
        image.error = "PPM picture is shorter than its size: " + path.string();
        return;
    }
    if (maxval != 255) {
        for (auto& v : image.rgb) v = uint8_t(std::min<uint32_t>(v, maxval) * 255 / maxval);
    }
    image.width = width;
    image.height = height;
}

// Images are read once and again only when their file changes.
std::shared_ptr<const Image> image(const Json& picture) {
    static auto* mutex = new std::mutex();
    static auto* cache = new std::map<std::string, std::shared_ptr<const Image>>();
    auto path = imagePath(picture);
    auto result = std::make_shared<Image>();
    if (!fileStamp(path, result->mtimeNs, result->size)) {
        result->error = "image not found: " + picture.value("path", std::string());
        return result;
    }
    std::lock_guard<std::mutex> lock(*mutex);
    auto& slot = (*cache)[path.string()];
    if (slot && slot->mtimeNs == result->mtimeNs && slot->size == result->size) return slot;
    loadPpm(path, *result);
    slot = result;
    return result;
}

}  // namespace

bool drawPicture(const Json& picture, int refreshHz, int64_t timeNs, uint8_t* bgra, uint32_t width,
                 uint32_t height, size_t pitch, std::string* error) {
    if (!bgra || width == 0 || height == 0) return true;
    auto fail = [&](const std::string& why) {
        fillBlack(bgra, width, height, pitch);
        if (error) *error = why;
        return false;
    };
    switch (kindOf(picture)) {
        case Kind::Animated:
            drawAnimated(refreshAt(timeNs, hz(refreshHz)), bgra, width, height, pitch);
            return true;
        case Kind::Static:
            drawAnimated(0, bgra, width, height, pitch);
            return true;
        case Kind::Solid: {
            uint8_t rgb[3];
            if (!parseColor(picture.value("color", Json()), rgb)) {
                return fail("solid picture needs \"color\" as \"#RRGGBB\" or [r, g, b]");
            }
            for (uint32_t y = 0; y < height; y++) {
                uint8_t* row = bgra + pitch * y;
                for (uint32_t x = 0; x < width; x++) {
                    row[4 * x] = rgb[2];
                    row[4 * x + 1] = rgb[1];
                    row[4 * x + 2] = rgb[0];
                    row[4 * x + 3] = 255;
                }
            }
            return true;
        }
        case Kind::Image: {
            auto img = image(picture);
            if (!img->error.empty()) return fail(img->error);
            // Stretched to the buffer, nearest sample.
            for (uint32_t y = 0; y < height; y++) {
                const uint8_t* src =
                    img->rgb.data() + size_t(uint64_t(y) * img->height / height) * img->width * 3;
                uint8_t* row = bgra + pitch * y;
                for (uint32_t x = 0; x < width; x++) {
                    const uint8_t* p = src + size_t(uint64_t(x) * img->width / width) * 3;
                    row[4 * x] = p[2];
                    row[4 * x + 1] = p[1];
                    row[4 * x + 2] = p[0];
                    row[4 * x + 3] = 255;
                }
            }
            return true;
        }
        case Kind::Unknown:
            break;
    }
    return fail("unknown picture kind: " + picture.value("kind", std::string()));
}

uint64_t pictureContentId(const Json& picture, int refreshHz, int64_t timeNs) {
    uint64_t id = std::hash<std::string>()(picture.dump());
    uint64_t part = 0;
    if (kindOf(picture) == Kind::Animated) {
        part = uint64_t(refreshAt(timeNs, hz(refreshHz)));
    } else if (kindOf(picture) == Kind::Image) {
        int64_t mtime = 0, size = 0;
        if (fileStamp(imagePath(picture), mtime, size))
            part = uint64_t(mtime) * 31 + uint64_t(size);
    }
    return id ^ (part * 0x9E3779B97F4A7C15ull);
}

bool pictureChanged(const Json& picture, int refreshHz, int64_t fromNs, int64_t toNs) {
    return pictureContentId(picture, refreshHz, fromNs) !=
           pictureContentId(picture, refreshHz, toNs);
}

int64_t pictureNextChangeNs(const Json& picture, int refreshHz, int64_t timeNs) {
    if (kindOf(picture) != Kind::Animated) return INT64_MAX;
    int64_t rate = hz(refreshHz);
    return refreshStart(refreshAt(timeNs, rate) + 1, rate);
}

}  // namespace sim::model
