// The objects behind CoreFoundation references: one base with an atomic retain count and a
// type id, and a count of the objects alive in this process for leak tests. Every opaque
// CoreFoundation or Quartz type of the simulation derives from it, so CFRetain, CFRelease and
// CFGetTypeID work on all of them as on the platform.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace sim::cf {

// Type ids, as CFGetTypeID reports them.
enum TypeId : CFTypeID {
    kStringType = 7,
    kDataType = 20,
    kArrayType = 19,
    kDictionaryType = 18,
    kNumberType = 22,
    kBooleanType = 21,
    kRunLoopType = 43,
    kRunLoopSourceType = 46,
    kMachPortType = 35,
    kEventType = 268,
    kEventSourceType = 269,
    kAXUIElementType = 300,
    kAXValueType = 301,
};

class Object {
  public:
    explicit Object(CFTypeID type, bool immortal = false);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID type() const { return type_; }
    virtual bool equals(const Object& other) const { return this == &other; }

    void retain() const;
    void release() const;
    long retainCount() const { return refs_.load(); }

  private:
    CFTypeID type_;
    bool immortal_;
    mutable std::atomic<long> refs_{1};
};

// The object behind a reference; aborts (as the platform crashes) on a null reference.
const Object* object(CFTypeRef ref, const char* function);
// The object of type `T` behind a reference when it has type `id`, else null.
template <typename T>
T* as(CFTypeRef ref, CFTypeID id) {
    if (ref == nullptr) return nullptr;
    auto* o = static_cast<const Object*>(ref);
    return o->type() == id ? const_cast<T*>(static_cast<const T*>(o)) : nullptr;
}

// Objects alive in this process (immortal constants not counted).
std::atomic<int64_t>& liveObjects();

}  // namespace sim::cf

// The opaque types of the framework headers.
struct __CFString : sim::cf::Object {
    explicit __CFString(std::string text, bool immortal = false)
        : Object(sim::cf::kStringType, immortal), utf8(std::move(text)) {}
    bool equals(const Object& other) const override;
    std::string utf8;
};
