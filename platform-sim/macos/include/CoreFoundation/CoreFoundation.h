// CoreFoundation: the part that the macOS input code calls. Declarations written from Apple's
// documentation; the simulation implements them in platform-sim/macos/src/corefoundation.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// Under C++ these wrap the declarations in extern "C"; under C they expand to nothing, so one
// header serves both languages.
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#endif

// Marks each function or constant as external with default visibility, so it stays exported even
// from a library built with hidden visibility.
#define CF_EXPORT extern __attribute__((visibility("default")))

CF_EXTERN_C_BEGIN

typedef unsigned char Boolean;
// Fixed-width aliases for the names that Core Foundation signatures use.
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef int32_t SInt32;
typedef int64_t SInt64;
// A UTF-16 code unit, the unit that CFString lengths count.
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
// CFIndex is signed, so counts and indices share one type with range lengths.
typedef long CFIndex;
// Type identifiers are compared against the values the matching *GetTypeID functions return.
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
// A generic object pointer that every *Ref type converts to for CFRetain, CFRelease and
// CFGetTypeID.
typedef const void* CFTypeRef;

// Each type is a pointer to an opaque struct. The immutable form points to const and the mutable
// form does not, so a mutable reference converts implicitly to an immutable one but not the other
// way round.
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFMachPort* CFMachPortRef;
// A run-loop mode is identified by a CFString.
typedef CFStringRef CFRunLoopMode;

// A range is a start and a count, not an end: {2, 3} covers indices 2, 3 and 4.
typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
// Builds the range by value; it allocates nothing.
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range = {location, length};
    return range;
}

#ifndef TRUE
// Defined only when no earlier header has defined TRUE or FALSE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- base -----------------------------------------------------------------------------------

CF_EXPORT const CFAllocatorRef kCFAllocatorDefault;
// Returns its argument with one more reference. Each CFRetain, and each object from a Create or
// Copy call, needs a matching CFRelease.
CF_EXPORT CFTypeRef CFRetain(CFTypeRef object);
CF_EXPORT void CFRelease(CFTypeRef object);
CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef object);
CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef object);
// Compares contents by type, not pointer identity, for the types that define equality.
CF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// ---- strings --------------------------------------------------------------------------------

typedef UInt32 CFStringEncoding;
// The encoding value that the C-string conversions take for UTF-8.
enum { kCFStringEncodingUTF8 = 0x08000100 };

CF_EXPORT CFTypeID CFStringGetTypeID(void);
// Concatenating "" on each side of `text` makes CFSTR compile only with a string literal.
CF_EXPORT CFStringRef __CFStringMakeConstantString(const char* cString);
#define CFSTR(text) __CFStringMakeConstantString("" text "")
// Under the Create rule, the caller owns and releases the result.
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* cString,
                                                CFStringEncoding encoding);
CF_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* chars,
                                                   CFIndex count);
// The length counts UTF-16 units, not bytes or characters.
CF_EXPORT CFIndex CFStringGetLength(CFStringRef string);
// bufferSize includes the terminating NUL, and the call returns false when the string does not
// fit.
CF_EXPORT Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);

// ---- data -----------------------------------------------------------------------------------

CF_EXPORT CFTypeID CFDataGetTypeID(void);
// Copies `length` bytes into the new object, so the caller's buffer can be reused afterwards.
CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// The mutable copy starts with the contents of `data`; under the Core Foundation convention, a
// capacity of 0 means no fixed limit.
CF_EXPORT CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                   CFDataRef data);
CF_EXPORT CFIndex CFDataGetLength(CFDataRef data);
CF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef data);
CF_EXPORT UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data);
CF_EXPORT void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
// Removes the bytes the range covers and moves the rest down.
CF_EXPORT void CFDataDeleteBytes(CFMutableDataRef data, CFRange range);

// ---- arrays and dictionaries ----------------------------------------------------------------

typedef struct {
    CFIndex version;
    const void* retain;
    const void* release;
    const void* copyDescription;
    const void* equal;
} CFArrayCallBacks;
// With these callbacks the array retains each element it stores and releases it when the array is
// freed.
CF_EXPORT const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef struct {
    CFIndex version;
    const void* retain;
    const void* release;
    const void* copyDescription;
    const void* equal;
    const void* hash;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    const void* retain;
    const void* release;
    const void* copyDescription;
    const void* equal;
} CFDictionaryValueCallBacks;
// With these callbacks the dictionary retains its keys and values and compares keys with CFEqual.
CF_EXPORT const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
CF_EXPORT const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CF_EXPORT CFTypeID CFArrayGetTypeID(void);
CF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                                   const CFArrayCallBacks* callBacks);
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
// Get rule: the element is not retained for the caller, who must CFRetain it to keep it past the
// array's lifetime.
CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CF_EXPORT CFTypeID CFDictionaryGetTypeID(void);
CF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                             const void** values, CFIndex count,
                                             const CFDictionaryKeyCallBacks* keyCallBacks,
                                             const CFDictionaryValueCallBacks* valueCallBacks);
CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Returns NULL for a missing key, which cannot be told apart from a stored NULL.
// CFDictionaryGetValueIfPresent makes that distinction.
CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CF_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key,
                                                const void** value);

// ---- numbers and booleans -------------------------------------------------------------------

typedef CFIndex CFNumberType;
// Names the C type that valuePtr points to in CFNumberCreate and CFNumberGetValue.
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
};
CF_EXPORT CFTypeID CFNumberGetTypeID(void);
CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type,
                                     const void* valuePtr);
CF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
// Converts the number to `type`; a false result means the conversion was not exact.
CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

// Two shared objects: a CFBooleanRef is one of these, so it can be compared by pointer.
CF_EXPORT const CFBooleanRef kCFBooleanTrue;
CF_EXPORT const CFBooleanRef kCFBooleanFalse;
CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- run loops and mach ports ---------------------------------------------------------------

CF_EXPORT const CFRunLoopMode kCFRunLoopDefaultMode;
CF_EXPORT const CFRunLoopMode kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
// Says why CFRunLoopRunInMode returned: no sources left, stopped, timed out, or one source
// handled.
enum {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CF_EXPORT CFTypeID CFRunLoopGetTypeID(void);
CF_EXPORT CFRunLoopRef CFRunLoopGetCurrent(void);
CF_EXPORT void CFRunLoopRun(void);
// Runs for up to `seconds`. When returnAfterSourceHandled is true, it returns after the first
// source it services.
CF_EXPORT CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                Boolean returnAfterSourceHandled);
CF_EXPORT void CFRunLoopStop(CFRunLoopRef loop);
CF_EXPORT void CFRunLoopWakeUp(CFRunLoopRef loop);
CF_EXPORT Boolean CFRunLoopIsWaiting(CFRunLoopRef loop);
// A source runs only in the modes it was added for.
CF_EXPORT void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
CF_EXPORT void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                     CFRunLoopMode mode);
CF_EXPORT Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source,
                                          CFRunLoopMode mode);
CF_EXPORT void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
CF_EXPORT Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

CF_EXPORT CFTypeID CFMachPortGetTypeID(void);
// Wraps the port as a run-loop source that the caller owns and adds with CFRunLoopAddSource.
CF_EXPORT CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator,
                                                           CFMachPortRef port, CFIndex order);
CF_EXPORT void CFMachPortInvalidate(CFMachPortRef port);
CF_EXPORT Boolean CFMachPortIsValid(CFMachPortRef port);

CF_EXTERN_C_END
