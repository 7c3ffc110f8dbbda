// ApplicationServices: CoreGraphics and the Accessibility API (HIServices), the part that the
// macOS input code calls. Declarations written from Apple's documentation; the simulation
// implements the Accessibility functions in platform-sim/macos/src/accessibility.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

// In C++ this gives the declarations C linkage, so they name the unmangled symbols of the
// implementation.
CF_EXTERN_C_BEGIN

typedef int32_t AXError;
// The error codes that AX calls return. Only kAXErrorSuccess is zero; every failure is negative.
enum {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorInvalidUIElementObserver = -25203,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotificationUnsupported = -25207,
    kAXErrorNotImplemented = -25208,
    kAXErrorNotificationAlreadyRegistered = -25209,
    kAXErrorNotificationNotRegistered = -25210,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
    kAXErrorParameterizedAttributeUnsupported = -25213,
    kAXErrorNotEnoughPrecision = -25214,
};

// Opaque Core Foundation object types. Callers only hold and pass these pointers and never look
// inside.
typedef const struct __AXUIElement* AXUIElementRef;
typedef const struct __AXValue* AXValueRef;

typedef uint32_t AXValueType;
// The tag tells AXValueCreate and AXValueGetValue what the untyped pointer points to: a CGPoint, a
// CGSize, a CGRect, a CFRange or an AXError.
enum {
    kAXValueIllegalType = 0,
    kAXValueCGPointType = 1,
    kAXValueCGSizeType = 2,
    kAXValueCGRectType = 3,
    kAXValueCFRangeType = 4,
    kAXValueAXErrorType = 5,
};

// Attribute and action names are constant CFStrings made with CFSTR.
#define kAXFrontmostAttribute CFSTR("AXFrontmost")
#define kAXWindowsAttribute CFSTR("AXWindows")
#define kAXPositionAttribute CFSTR("AXPosition")
#define kAXSizeAttribute CFSTR("AXSize")
#define kAXMainAttribute CFSTR("AXMain")
#define kAXFocusedAttribute CFSTR("AXFocused")
#define kAXRaiseAction CFSTR("AXRaise")

CF_EXPORT Boolean AXIsProcessTrusted(void);

CF_EXPORT CFTypeID AXUIElementGetTypeID(void);
CF_EXPORT AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// Under the Core Foundation Copy rule, the caller owns the object stored in *value and releases
// it.
CF_EXPORT AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                                CFTypeRef* value);
CF_EXPORT AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                               CFTypeRef value);
CF_EXPORT AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);

CF_EXPORT CFTypeID AXValueGetTypeID(void);
// Copies the value of the tagged type from `value` into a new object that the caller owns.
CF_EXPORT AXValueRef AXValueCreate(AXValueType type, const void* value);
CF_EXPORT AXValueType AXValueGetType(AXValueRef value);
// Writes into valuePtr only when `type` matches the value's own type.
CF_EXPORT Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* valuePtr);

CF_EXTERN_C_END
