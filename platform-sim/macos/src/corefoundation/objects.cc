// CoreFoundation's value objects: strings, data, arrays, dictionaries, numbers and booleans,
// with retain and release. A release of a null reference or of an object already freed crashes
// on the platform; here it aborts with a message, so a test sees the fault.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cf_object.h"
#include "platform_sim/machine.h"

namespace sim::cf {

// Counts the objects that are not immortal: each constructor adds one and each destructor takes
// one away, so a test can compare the count before and after its work. The counter is allocated
// once and never deleted, so it stays usable while static objects are being destroyed.
std::atomic<int64_t>& liveObjects() {
    static auto* count = new std::atomic<int64_t>(0);
    return *count;
}

Object::Object(CFTypeID type, bool immortal) : type_(type), immortal_(immortal) {
    if (!immortal_) liveObjects().fetch_add(1);
}
Object::~Object() {
    if (!immortal_) liveObjects().fetch_sub(1);
}

// Immortal objects keep no count, so retaining or releasing them changes nothing.
void Object::retain() const {
    if (!immortal_) refs_.fetch_add(1);
}

void Object::release() const {
    if (immortal_) return;
    // fetch_sub returns the count from before the decrement, so left is the count after it. With
    // refs_ at 1, left is 0 and the object deletes itself. A count that would go below zero aborts
    // instead of deleting.
    long left = refs_.fetch_sub(1) - 1;
    if (left < 0) {
        std::fprintf(stderr, "platform-sim: CFRelease of an object that was already freed\n");
        std::abort();
    }
    // Deletion goes through the virtual destructor, so an array or dictionary releases what it
    // holds at this point, and the live count drops.
    if (left == 0) delete this;
}

// Every public entry point checks its reference here, so a null reference aborts with the caller's
// function name instead of crashing somewhere inside it.
const Object* object(CFTypeRef ref, const char* function) {
    if (ref == nullptr) {
        std::fprintf(stderr, "platform-sim: %s called with a null reference\n", function);
        std::abort();
    }
    return static_cast<const Object*>(ref);
}

}  // namespace sim::cf

using sim::cf::as;
using sim::cf::Object;

// A string equals only another string with the same UTF-8 bytes. The comparison is byte for byte,
// with no normalization.
bool __CFString::equals(const Object& other) const {
    return other.type() == sim::cf::kStringType &&
           static_cast<const __CFString&>(other).utf8 == utf8;
}

// Holds its bytes by value. Immutable and mutable data references both point at this one type.
struct __CFData : Object {
    __CFData() : Object(sim::cf::kDataType) {}
    std::vector<UInt8> bytes;
};

struct __CFArray : Object {
    __CFArray() : Object(sim::cf::kArrayType) {}
    // Each value was retained when the array was made, so the array gives up exactly those
    // references here.
    ~__CFArray() override {
        for (auto* v : values) v->release();
    }
    // Values are kept in creation order, and none is null, because CFArrayCreate aborts on a null
    // element.
    std::vector<const Object*> values;
};

struct __CFDictionary : Object {
    __CFDictionary() : Object(sim::cf::kDictionaryType) {}
    // Every entry's key and value were retained by CFDictionaryCreate, and each is released here,
    // duplicate keys included.
    ~__CFDictionary() override {
        for (auto& [k, v] : entries) {
            k->release();
            v->release();
        }
    }
    // A flat list instead of a map: entries with equal keys are all kept, lookups scan the list,
    // and CFDictionaryGetCount counts every entry.
    std::vector<std::pair<const Object*, const Object*>> entries;
};

struct __CFNumber : Object {
    __CFNumber() : Object(sim::cf::kNumberType) {}
    // Numbers compare by value across integer and floating kinds, both taken as double: an integer
    // 3 equals a float 3.0. The declared type plays no part.
    bool equals(const Object& other) const override {
        if (other.type() != sim::cf::kNumberType) return false;
        auto& o = static_cast<const __CFNumber&>(other);
        return (isFloat ? d : double(i)) == (o.isFloat ? o.d : double(o.i));
    }
    // The type passed to CFNumberCreate, which CFNumberGetType returns. isFloat picks whether d or
    // i holds the value.
    CFNumberType declared = kCFNumberSInt64Type;
    bool isFloat = false;
    int64_t i = 0;
    double d = 0;
};

struct __CFBoolean : Object {
    // Booleans are immortal, so retain and release leave them alone and they never count as live
    // objects.
    explicit __CFBoolean(bool v) : Object(sim::cf::kBooleanType, true), value(v) {}
    bool value;
};

namespace {
// Each fault point is configured to make its function return NULL at that function's SIM_FAULT
// line. Each of those lines comes before the function allocates its object.
const sim::FaultPointOf<CFArrayRef> kCFArrayCreate{"CFArrayCreate", sim::FailsWith::Value, nullptr,
                                                   "returns NULL"};
const sim::FaultPointOf<CFDataRef> kCFDataCreate{"CFDataCreate", sim::FailsWith::Value, nullptr,
                                                 "returns NULL"};
const sim::FaultPointOf<CFMutableDataRef> kCFDataCreateMutableCopy{
    "CFDataCreateMutableCopy", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CFDictionaryRef> kCFDictionaryCreate{
    "CFDictionaryCreate", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CFNumberRef> kCFNumberCreate{"CFNumberCreate", sim::FailsWith::Value,
                                                     nullptr, "returns NULL"};
const sim::FaultPointOf<CFStringRef> kCFStringCreateWithCString{
    "CFStringCreateWithCString", sim::FailsWith::Value, nullptr, "returns NULL"};
const sim::FaultPointOf<CFStringRef> kCFStringCreateWithCharacters{
    "CFStringCreateWithCharacters", sim::FailsWith::Value, nullptr, "returns NULL"};
}  // namespace

extern "C" {

// Every creation function here ignores its allocator argument, so the default allocator is just a
// null reference.
const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef ref) {
    sim::cf::object(ref, "CFRetain")->retain();
    return ref;
}

void CFRelease(CFTypeRef ref) {
    sim::cf::object(ref, "CFRelease")->release();
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
    return sim::cf::object(ref, "CFGetRetainCount")->retainCount();
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    return sim::cf::object(ref, "CFGetTypeID")->type();
}

// Both references go through the null check, and the first object's equals decides the result.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    return sim::cf::object(a, "CFEqual")->equals(*sim::cf::object(b, "CFEqual"));
}

// ---- strings --------------------------------------------------------------------------------

CFTypeID CFStringGetTypeID(void) {
    return sim::cf::kStringType;
}

// Interns constant strings: the same text always yields the same object. The objects live in a map
// that is never freed, so a constant stays valid for the whole process. The mutex makes concurrent
// first uses of one text share a single object.
CFStringRef __CFStringMakeConstantString(const char* text) {
    static std::mutex m;
    static auto* interned = new std::map<std::string, __CFString*>;
    std::lock_guard lock(m);
    // operator[] inserts a null entry for new text, which the next line fills. Map nodes never
    // move, so the stored pointer stays put.
    auto& s = (*interned)[text];
    if (s == nullptr) s = new __CFString(text, true);
    return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    // Only UTF-8 is accepted. A null text or any other encoding yields NULL before the fault point
    // is consulted.
    if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
    SIM_FAULT(kCFStringCreateWithCString);
    return new __CFString(text);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count) {
    // The fault point is checked before chars is read. A negative count is taken as zero, which
    // makes an empty string.
    SIM_FAULT(kCFStringCreateWithCharacters);
    // UniChars are UTF-16 units, as wide text is: the one decoder joins the pairs.
    std::wstring wide(chars, chars + (count > 0 ? count : 0));
    return new __CFString(sim::toUtf8(wide));
}

CFIndex CFStringGetLength(CFStringRef s) {
    auto* str = as<__CFString>(s, sim::cf::kStringType);
    if (str == nullptr) return 0;
    return CFIndex(sim::fromUtf8(str->utf8).size());  // UTF-16 units
}

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding encoding) {
    // The buffer must hold the bytes plus the terminating zero: "abc" needs size 4. Size 3 returns
    // false and leaves the buffer untouched.
    auto* str = as<__CFString>(s, sim::cf::kStringType);
    if (str == nullptr || encoding != kCFStringEncodingUTF8 || buffer == nullptr ||
        CFIndex(str->utf8.size()) + 1 > size) {
        return false;
    }
    std::memcpy(buffer, str->utf8.c_str(), str->utf8.size() + 1);
    return true;
}

// ---- data -----------------------------------------------------------------------------------

CFTypeID CFDataGetTypeID(void) {
    return sim::cf::kDataType;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // A negative length, or missing bytes for a non-empty length, yields NULL. A zero length with
    // null bytes gives empty data, since assigning an empty range reads nothing.
    if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
    SIM_FAULT(kCFDataCreate);
    auto* d = new __CFData;
    d->bytes.assign(bytes, bytes + length);
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef data) {
    auto* src = as<__CFData>(data, sim::cf::kDataType);
    if (src == nullptr) sim::cf::object(data, "CFDataCreateMutableCopy");
    SIM_FAULT(kCFDataCreateMutableCopy);
    // A capacity of 0 means no limit. Otherwise a source longer than the capacity yields NULL, for
    // example 10 bytes with capacity 8.
    if (capacity != 0 && CFIndex(src->bytes.size()) > capacity) return nullptr;
    auto* d = new __CFData;
    // The copy has its own vector, so later appends or deletes on it leave the source unchanged.
    d->bytes = src->bytes;
    return d;
}

CFIndex CFDataGetLength(CFDataRef data) {
    auto* d = as<__CFData>(data, sim::cf::kDataType);
    return d ? CFIndex(d->bytes.size()) : 0;
}

// The pointer is into the vector, so it holds only until the data next changes size.
const UInt8* CFDataGetBytePtr(CFDataRef data) {
    auto* d = as<__CFData>(data, sim::cf::kDataType);
    return d ? d->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
    auto* d = as<__CFData>(data, sim::cf::kDataType);
    return d ? d->bytes.data() : nullptr;
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
    auto* d = as<__CFData>(data, sim::cf::kDataType);
    // A non-positive length changes nothing, and bytes is not read in that case.
    if (d == nullptr || length <= 0) return;
    d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

void CFDataDeleteBytes(CFMutableDataRef data, CFRange range) {
    auto* d = as<__CFData>(data, sim::cf::kDataType);
    if (d == nullptr) return;
    // A range outside the data is a programming error the platform traps on.
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > CFIndex(d->bytes.size())) {
        // With 10 bytes, location 8 and length 3 end at 11 and abort. Location 10 with length 0 is
        // allowed and erases nothing.
        std::fprintf(stderr, "platform-sim: CFDataDeleteBytes range outside the data\n");
        std::abort();
    }
    // erase shifts the later bytes down, so the data closes the gap.
    d->bytes.erase(d->bytes.begin() + range.location,
                   d->bytes.begin() + range.location + range.length);
}

// ---- arrays and dictionaries ----------------------------------------------------------------

const CFArrayCallBacks kCFTypeArrayCallBacks = {};
// The callback tables are empty, and the create functions ignore their callback argument: every
// element, key and value is retained as a CF object regardless.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {};

CFTypeID CFArrayGetTypeID(void) {
    return sim::cf::kArrayType;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks*) {
    // A failure here comes before any element is retained or any array allocated.
    SIM_FAULT(kCFArrayCreate);
    auto* a = new __CFArray;
    for (CFIndex i = 0; i < count; ++i) {
        // Every element must be a non-null CF object; a null one aborts the process.
        auto* v = sim::cf::object(values[i], "CFArrayCreate");
        v->retain();
        a->values.push_back(v);
    }
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto* a = as<__CFArray>(array, sim::cf::kArrayType);
    return a ? CFIndex(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    auto* a = as<__CFArray>(array, sim::cf::kArrayType);
    // An index outside 0 to count-1, or a reference that `as` does not yield as an array, aborts
    // in the same way as the platform's bounds trap.
    if (a == nullptr || index < 0 || index >= CFIndex(a->values.size())) {
        std::fprintf(stderr, "platform-sim: CFArrayGetValueAtIndex index out of bounds\n");
        std::abort();
    }
    // The element comes back without a retain. It stays alive as long as the array holds it.
    return a->values[size_t(index)];
}

CFTypeID CFDictionaryGetTypeID(void) {
    return sim::cf::kDictionaryType;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
    SIM_FAULT(kCFDictionaryCreate);
    auto* d = new __CFDictionary;
    // Entries are appended in order with no duplicate check, so an equal key given later shadows
    // the earlier one on lookup.
    for (CFIndex i = 0; i < count; ++i) {
        auto* k = sim::cf::object(keys[i], "CFDictionaryCreate");
        auto* v = sim::cf::object(values[i], "CFDictionaryCreate");
        k->retain();
        v->retain();
        d->entries.emplace_back(k, v);
    }
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    auto* d = as<__CFDictionary>(dictionary, sim::cf::kDictionaryType);
    return d ? CFIndex(d->entries.size()) : 0;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                      const void** value) {
    auto* d = as<__CFDictionary>(dictionary, sim::cf::kDictionaryType);
    if (d == nullptr || key == nullptr) return false;
    // Keys match through equals, so a string key matches any string with the same bytes, and a
    // number key matches across integer and float kinds.
    auto* k = static_cast<const Object*>(key);
    // A later entry with an equal key wins, as a dictionary holds one value per key.
    for (auto it = d->entries.rbegin(); it != d->entries.rend(); ++it) {
        if (it->first->equals(*k)) {
            // value may be null when the caller only asks whether the key is present.
            if (value) *value = it->second;
            return true;
        }
    }
    return false;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    const void* value = nullptr;
    // A missing key, a null key or a non-dictionary all give null.
    return CFDictionaryGetValueIfPresent(dictionary, key, &value) ? value : nullptr;
}

// ---- numbers and booleans -------------------------------------------------------------------

CFTypeID CFNumberGetTypeID(void) {
    return sim::cf::kNumberType;
}

namespace {

// kCFNumberCGFloatType counts as a floating type and is read and written as double.
bool floatType(CFNumberType t) {
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType || t == kCFNumberCGFloatType;
}

// Gives the byte width of each integer type. Floating and unknown types give 0, which callers
// treat as a rejection.
size_t integerSize(CFNumberType t) {
    switch (t) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            return 1;
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            return 2;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            return 4;
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    if (valuePtr == nullptr) return nullptr;
    SIM_FAULT(kCFNumberCreate);
    auto* n = new __CFNumber;
    n->declared = type;
    // The 32-bit float types read a float from valuePtr and widen it to double. The other floating
    // types read a double.
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
        n->isFloat = true;
        n->d = *static_cast<const float*>(valuePtr);
    } else if (floatType(type)) {
        n->isFloat = true;
        n->d = *static_cast<const double*>(valuePtr);
    } else {
        // Integers are read at their declared width and sign-extended into the 64-bit field: an
        // int8_t of -1 is stored as -1.
        switch (integerSize(type)) {
            case 1:
                n->i = *static_cast<const int8_t*>(valuePtr);
                break;
            case 2:
                n->i = *static_cast<const int16_t*>(valuePtr);
                break;
            case 4:
                n->i = *static_cast<const int32_t*>(valuePtr);
                break;
            case 8:
                n->i = *static_cast<const int64_t*>(valuePtr);
                break;
            default:
                // An unknown type frees the half-built number and yields NULL.
                delete n;
                return nullptr;
        }
    }
    return n;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = as<__CFNumber>(number, sim::cf::kNumberType);
    // Anything that is not a number reports type 0.
    return n ? n->declared : 0;
}

// Converts to the asked type; false when the conversion loses the value (a fraction or a value
// outside the type's range), the result then being the truncated or wrapped value.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
    auto* n = as<__CFNumber>(number, sim::cf::kNumberType);
    if (n == nullptr || valuePtr == nullptr) return false;
    // The result holds when the value survives a round trip through float: 0.5 does and 0.1 does
    // not. NaN never equals itself, so it is accepted separately.
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
        double v = n->isFloat ? n->d : double(n->i);
        *static_cast<float*>(valuePtr) = float(v);
        return double(float(v)) == v || std::isnan(v);
    }
    if (floatType(type)) {
        double v = n->isFloat ? n->d : double(n->i);
        *static_cast<double*>(valuePtr) = v;
        // From a floating source any double counts as exact. From an integer, exactness is checked
        // by converting back: 2^53+1 becomes 2^53 as a double, so the check fails.
        return n->isFloat || int64_t(v) == n->i;
    }
    size_t size = integerSize(type);
    // An unknown or non-integer target type writes nothing and returns false.
    if (size == 0) return false;
    int64_t v = n->i;
    bool exact = true;
    if (n->isFloat) {
        double d = n->d;
        // A float outside [-2^63, 2^63), or one that is infinite or NaN, stores 0 and fails.
        // Inside that range the fraction is dropped: 3.7 gives 3 and fails, while 3.0 gives 3 and
        // succeeds.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            v = 0;
            exact = false;
        } else {
            v = int64_t(d);
            exact = double(v) == d;
        }
    }
    // The range of the asked width: for 1 byte, lo is -128 and hi is 127. The 8-byte case is
    // spelled out because shifting 1 left by 63 would overflow int64_t.
    int64_t lo = size == 8 ? INT64_MIN : -(int64_t(1) << (size * 8 - 1));
    int64_t hi = size == 8 ? INT64_MAX : (int64_t(1) << (size * 8 - 1)) - 1;
    // An out-of-range value is still written narrowed: 300 asked as SInt8 stores 44 and returns
    // false.
    if (v < lo || v > hi) exact = false;
    switch (size) {
        case 1:
            *static_cast<int8_t*>(valuePtr) = int8_t(v);
            break;
        case 2:
            *static_cast<int16_t*>(valuePtr) = int16_t(v);
            break;
        case 4:
            *static_cast<int32_t*>(valuePtr) = int32_t(v);
            break;
        default:
            *static_cast<int64_t*>(valuePtr) = v;
            break;
    }
    return exact;
}

// Both booleans are made during static initialization and never freed, and the exported constants
// point at them.
static __CFBoolean* const trueValue = new __CFBoolean(true);
static __CFBoolean* const falseValue = new __CFBoolean(false);
const CFBooleanRef kCFBooleanTrue = trueValue;
const CFBooleanRef kCFBooleanFalse = falseValue;

CFTypeID CFBooleanGetTypeID(void) {
    return sim::cf::kBooleanType;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = as<__CFBoolean>(boolean, sim::cf::kBooleanType);
    // Anything that `as` does not yield as a boolean reads as false.
    return b != nullptr && b->value;
}

}  // extern "C"
