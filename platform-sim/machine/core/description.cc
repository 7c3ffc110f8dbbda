// Description readers: fields with their paths, and the families' sections, parsed when a machine
// loads.
#include "platform_sim/description.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "internal.h"

namespace sim {

namespace core {
struct SectionValues {
    std::vector<std::shared_ptr<const void>> values;  // by section index
};
}  // namespace core

namespace desc {
namespace {

const Json& none() {
    static const Json* n = new Json();
    return *n;
}

std::vector<SectionBase*>& sections() {
    static auto* list = new std::vector<SectionBase*>();
    return *list;
}

std::string typeName(const Json& j) {
    return j.is_null() ? "nothing" : j.type_name();
}

}  // namespace

Field::Field(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

void Field::fail(std::string_view what) const {
    throw Error("machine.json: " + path_ + ": " + std::string(what));
}

Field Field::operator[](std::string_view key) const {
    std::string path = path_ + "." + std::string(key);
    if (!present()) return Field(none(), path);
    if (!value_->is_object()) fail("expected an object, found " + typeName(*value_));
    auto it = value_->find(key);
    return Field(it == value_->end() ? none() : *it, path);
}

std::vector<Field> Field::items() const {
    std::vector<Field> out;
    if (!present()) return out;
    if (!value_->is_array()) fail("expected an array, found " + typeName(*value_));
    for (size_t i = 0; i < value_->size(); i++)
        out.emplace_back((*value_)[i], path_ + "[" + std::to_string(i) + "]");
    return out;
}

std::string Field::windowsPath(std::optional<std::string_view> fallback) const {
    std::string path = string(fallback);
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\')
        fail("expected a Windows path like C:\\Program Files, found \"" + path + "\"");
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

std::string Field::string(std::optional<std::string_view> fallback) const {
    if (!present()) {
        if (!fallback) fail("missing (expected a string)");
        return std::string(*fallback);
    }
    if (!value_->is_string()) fail("expected a string, found " + typeName(*value_));
    return value_->get<std::string>();
}

int64_t Field::integer(std::optional<int64_t> fallback) const {
    if (!present()) {
        if (!fallback) fail("missing (expected an integer)");
        return *fallback;
    }
    if (value_->is_number_integer()) return value_->get<int64_t>();
    if (value_->is_number_unsigned()) return int64_t(value_->get<uint64_t>());
    if (value_->is_string()) {
        const std::string& text = value_->get_ref<const std::string&>();
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (!text.empty() && end && *end == '\0' && errno == 0 && text[0] != '-') return int64_t(v);
    }
    fail("expected an integer (a number or a \"0x\" string), found " + value_->dump());
}

double Field::number(std::optional<double> fallback) const {
    if (!present()) {
        if (!fallback) fail("missing (expected a number)");
        return *fallback;
    }
    if (!value_->is_number()) fail("expected a number, found " + typeName(*value_));
    return value_->get<double>();
}

bool Field::boolean(std::optional<bool> fallback) const {
    if (!present()) {
        if (!fallback) fail("missing (expected true or false)");
        return *fallback;
    }
    if (!value_->is_boolean()) fail("expected true or false, found " + typeName(*value_));
    return value_->get<bool>();
}

std::array<int32_t, 4> Field::rect() const {
    if (!present()) fail("missing (expected [left, top, right, bottom])");
    if (!value_->is_array() || value_->size() != 4)
        fail("expected [left, top, right, bottom], found " + value_->dump());
    std::array<int32_t, 4> r{};
    for (size_t i = 0; i < 4; i++) {
        const Json& v = (*value_)[i];
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)
            fail("expected [left, top, right, bottom] of integers, found " + value_->dump());
        r[i] = int32_t(v.get<int64_t>());
    }
    if (r[2] < r[0] || r[3] < r[1]) fail("right and bottom must not lie before left and top");
    return r;
}

SectionBase::SectionBase(const char* key, const char* defaultJson)
    : key_(key), index_(sections().size()) {
    sections().push_back(this);
    if (defaultJson) (void)::sim::DefaultSection(key, defaultJson);
}

const void* SectionBase::current() const {
    return core::machine().sections->values.at(index_).get();
}

struct Parser {
    static std::shared_ptr<const core::SectionValues> parseAll(const Json& description) {
        if (!description.is_object()) throw Error("machine.json: expected an object");
        auto values = std::make_shared<core::SectionValues>();
        for (const SectionBase* s : sections()) {
            auto it = description.find(s->key());
            Field field(it == description.end() ? none() : *it, s->key());
            values->values.push_back(s->parse(field));
        }
        return values;
    }
};

void check(const Json& description) {
    Parser::parseAll(description);
}

}  // namespace desc

std::shared_ptr<const core::SectionValues> core::parseSections(const Json& description) {
    return desc::Parser::parseAll(description);
}

}  // namespace sim
