// Reading the machine description (machine.json). Each family reads its own section through a
// Section, which parses it when the machine loads: a wrong type or a missing field is an error
// naming the field ("machine.json: monitors[1].rect: expected [left, top, right, bottom]") when
// the root is created or opened, never an exception out of a Windows call.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::desc {

using Json = nlohmann::json;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One value of the description and where it is.
class Field {
  public:
    Field(const Json& value, std::string path);

    bool present() const { return !value_->is_null(); }
    const std::string& path() const { return path_; }
    const Json& json() const { return *value_; }

    // A member of an object (not present when absent; Error when this is not an object).
    Field operator[](std::string_view key) const;
    // The elements of an array (none when absent; Error when this is not an array).
    std::vector<Field> items() const;

    // Without a fallback the field is required.
    std::string string(std::optional<std::string_view> fallback = {}) const;
    // A JSON integer, or a string of one ("0x10DE" or decimal).
    int64_t integer(std::optional<int64_t> fallback = {}) const;
    double number(std::optional<double> fallback = {}) const;
    bool boolean(std::optional<bool> fallback = {}) const;
    // A string that is a Windows path with a drive ("C:\\..."), without trailing backslashes
    // (beyond the drive's own).
    std::string windowsPath(std::optional<std::string_view> fallback = {}) const;
    // [left, top, right, bottom] with right >= left and bottom >= top.
    std::array<int32_t, 4> rect() const;

    [[noreturn]] void fail(std::string_view what) const;

  private:
    const Json* value_;
    std::string path_;
};

class SectionBase {
  public:
    SectionBase(const SectionBase&) = delete;
    SectionBase& operator=(const SectionBase&) = delete;
    const char* key() const { return key_; }

  protected:
    SectionBase(const char* key, const char* defaultJson);
    virtual ~SectionBase() = default;
    const void* current() const;  // this section's value in the current machine

  private:
    friend struct Parser;
    virtual std::shared_ptr<const void> parse(const Field& section) const = 0;
    const char* key_;
    size_t index_;
};

// A family's section. `parse` gets the section (not present when the description lacks it) and
// throws Error (through Field) for what it cannot use. `defaultJson` is the section in the
// built-in default machine.
template <typename T>
class Section : public SectionBase {
  public:
    Section(const char* key, T (*parser)(const Field& section), const char* defaultJson = nullptr)
        : SectionBase(key, defaultJson), parse_(parser) {}
    const T& get() const { return *static_cast<const T*>(current()); }
    // The section as another description gives it (a root being created, not the current one).
    T readFrom(const Json& description) const {
        auto it = description.is_object() ? description.find(key()) : description.end();
        return parse_(Field(it == description.end() ? Json() : *it, key()));
    }

  private:
    std::shared_ptr<const void> parse(const Field& section) const override {
        return std::make_shared<const T>(parse_(section));
    }
    T (*parse_)(const Field&);
};

// Parses every section of `description`: throws Error for the first bad field.
void check(const Json& description);

}  // namespace sim::desc
