#include "commands.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

// A parsed JSON value; only what a command needs is kept apart (numbers, texts, objects).
struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object } type = Type::Null;
    double number = 0;
    std::string text;
    std::map<std::string, Value> members;  // a later duplicate key replaces an earlier one
};

// A strict reader of one JSON text (RFC 8259): no comments, no trailing commas, no leading
// zeros, valid UTF-8 only; nesting is bounded so that no line can exhaust the stack.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    bool document(Value& out) {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return pos_ == s_.size();
    }

  private:
    static constexpr int kMaxDepth = 64;

    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(Value& out, int depth) {
        if (pos_ >= s_.size() || depth > kMaxDepth) return false;
        char c = s_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.type = Value::Type::String;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = Value::Type::Boolean;
            out.number = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        return number(out);
    }

    bool object(Value& out, int depth) {
        out.type = Value::Type::Object;
        ++pos_;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            if (pos_ >= s_.size() || s_[pos_] != '"' || !string(key)) return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return false;
            ++pos_;
            skipSpace();
            Value member;
            if (!value(member, depth + 1)) return false;
            out.members[key] = std::move(member);
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] != '}') return false;
            ++pos_;
            return true;
        }
    }

    bool array(Value& out, int depth) {
        out.type = Value::Type::Array;
        ++pos_;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            Value item;
            if (!value(item, depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] != ']') return false;
            ++pos_;
            return true;
        }
    }

    static void appendUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    bool hex4(uint32_t& v) {
        if (s_.size() - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quotation mark
        while (pos_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(char(c));
                ++pos_;
                continue;
            }
            if (++pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    uint32_t u;
                    if (!hex4(u)) return false;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        uint32_t low;
                        if (s_.substr(pos_, 2) != "\\u") return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        return false;  // a lone low surrogate is no character
                    }
                    appendUtf8(out, u);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool number(Value& out) {
        size_t start = pos_;
        auto digit = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (!digit(pos_)) return false;
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit(pos_)) ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digit(pos_)) return false;
            while (digit(pos_)) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit(pos_)) return false;
            while (digit(pos_)) ++pos_;
        }
        double d = 0;
        auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, d);
        if (ec == std::errc::result_out_of_range) {
            // Too small for a double reads as the zero nearest to it; too large for one is no
            // coordinate. strtod tells the two apart (the text is plain JSON, no locale in it).
            std::string text(s_.substr(start, pos_ - start));
            d = std::strtod(text.c_str(), nullptr);
            if (!std::isfinite(d)) return false;
            d = std::copysign(0.0, d);
        } else if (ec != std::errc() || end != s_.data() + pos_ || !std::isfinite(d)) {
            return false;
        }
        out.type = Value::Type::Number;
        out.number = d;
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

const Value* member(const Value& object, const char* key, Value::Type type) {
    auto it = object.members.find(key);
    if (it == object.members.end() || it->second.type != type) return nullptr;
    return &it->second;
}

}  // namespace

std::optional<HelperCommand> parseCommandLine(std::string_view line) {
    if (!validUtf8(line)) return std::nullopt;
    Value root;
    if (!Reader(line).document(root) || root.type != Value::Type::Object) return std::nullopt;
    const Value* type = member(root, "type", Value::Type::String);
    if (type == nullptr) return std::nullopt;
    const Value* x = member(root, "x", Value::Type::Number);
    const Value* y = member(root, "y", Value::Type::Number);
    if (type->text == "click") {
        if (!x || !y) return std::nullopt;
        return HelperCommand{HelperCommand::Kind::Click, x->number, y->number, 0};
    }
    if (type->text == "scroll") {
        const Value* dy = member(root, "dy", Value::Type::Number);
        if (!x || !y || !dy || std::floor(dy->number) != dy->number || dy->number < -2147483648.0 ||
            dy->number > 2147483647.0) {
            return std::nullopt;
        }
        return HelperCommand{HelperCommand::Kind::Scroll, x->number, y->number,
                             int32_t(dy->number)};
    }
    return std::nullopt;
}

std::string formatCoordinate(double value) {
    // The shortest digits that read back as the same double, written out in full for decimal
    // exponents from -4 to 15 and with an exponent beyond (1e+16, 1e-05), where the full form
    // would be long; a whole number written out gets ".0".
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    size_t e = text.find('e');
    int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
    if (std::isfinite(value) && exponent >= -4 && exponent < 16) {
        auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        text.assign(buffer, fixed.ec == std::errc() ? fixed.ptr : buffer);
        if (text.find('.') == std::string::npos) text += ".0";
    }
    return text;
}
