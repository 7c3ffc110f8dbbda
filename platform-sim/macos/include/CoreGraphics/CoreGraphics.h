// CoreGraphics: geometry, Quartz event services and the window list, the part that the macOS
// input code calls. Declarations written from Apple's documentation; the simulation implements
// them in platform-sim/macos/src/quartz and platform-sim/macos/src/windowlist.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <sys/types.h>

// Declares the C interface for geometry, Quartz event creation, inspection and posting, event
// sources and taps, cursor control and the window-list query. Everything up to CF_EXTERN_C_END has
// C linkage, so C++ callers and the C implementation agree on symbol names. Events, sources and
// tap proxies are opaque handles that callers read and write only through the accessor functions.
// The CGEventType, CGEventField and flag constants below are the keys those functions take.
// Window-list queries return dictionaries keyed by the kCGWindow strings.
CF_EXTERN_C_BEGIN

// ---- geometry -------------------------------------------------------------------------------

typedef double CGFloat;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGRect CGRect;

static inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    CGPoint p = {x, y};
    return p;
}
// Fills the nested braces in field order: CGRectMake(10, 20, 300, 200) gives origin (10, 20) and
// size 300 by 200, with width and height stored exactly as passed, negative ones included.
static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    CGRect r = {{x, y}, {width, height}};
    return r;
}
CF_EXPORT bool CGRectContainsPoint(CGRect rect, CGPoint point);
// Reads a rectangle from a dictionary such as a window's kCGWindowBounds entry and writes it
// through the pointer; the bool reports success.
CF_EXPORT bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

// Success is zero, so a result can be tested as a boolean; the failure codes start at 1000.
typedef int32_t CGError;
enum {
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001,
    kCGErrorCannotComplete = 1004,
};

// ---- events ---------------------------------------------------------------------------------

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;

// Event type values double as bit positions for CGEventMaskBit; numbers missing from the sequence,
// such as 8, 9 and 13 to 21, are types not declared here.
typedef uint32_t CGEventType;
enum {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventTabletPointer = 23,
    kCGEventTabletProximity = 24,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
    // These two report a tap that was switched off, not input; at 0xFFFFFFFE and above they lie
    // beyond the 64 bits of a CGEventMask.
    kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

typedef uint32_t CGMouseButton;
enum { kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1, kCGMouseButtonCenter = 2 };

typedef uint16_t CGKeyCode;
typedef uint64_t CGEventFlags;
// Modifier masks are bits 16 to 20 and combine by OR: Shift with Command is 0x00120000, and flags
// & kCGEventFlagMaskShift stays nonzero whatever other bits are set.
enum {
    kCGEventFlagMaskAlphaShift = 0x00010000,
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
    kCGEventFlagMaskNonCoalesced = 0x00000100,
};
typedef uint64_t CGEventTimestamp;
typedef uint64_t CGEventMask;
// Shifts a 64-bit one left by the type number: CGEventMaskBit(kCGEventKeyDown) |
// CGEventMaskBit(kCGEventKeyUp) is 0x400 | 0x800 = 0xC00.
#define CGEventMaskBit(eventType) ((CGEventMask)1 << (eventType))

// Field numbers name the slots read and written by CGEventGetIntegerValueField,
// CGEventGetDoubleValueField and their setters; which fields carry meaning depends on the event's
// type, such as the kCGKeyboardEvent fields on key events.
typedef uint32_t CGEventField;
enum {
    kCGMouseEventNumber = 0,
    kCGMouseEventClickState = 1,
    kCGMouseEventPressure = 2,
    kCGMouseEventButtonNumber = 3,
    kCGMouseEventDeltaX = 4,
    kCGMouseEventDeltaY = 5,
    kCGMouseEventInstantMouser = 6,
    kCGMouseEventSubtype = 7,
    kCGKeyboardEventAutorepeat = 8,
    kCGKeyboardEventKeycode = 9,
    kCGKeyboardEventKeyboardType = 10,
    kCGScrollWheelEventDeltaAxis1 = 11,
    kCGScrollWheelEventDeltaAxis2 = 12,
    kCGScrollWheelEventDeltaAxis3 = 13,
    kCGTabletEventPointX = 15,
    kCGTabletEventPointY = 16,
    kCGTabletEventPointZ = 17,
    kCGTabletEventPointButtons = 18,
    kCGTabletEventPointPressure = 19,
    kCGTabletEventTiltX = 20,
    kCGTabletEventTiltY = 21,
    kCGTabletEventRotation = 22,
    kCGTabletEventTangentialPressure = 23,
    kCGTabletEventDeviceID = 24,
    kCGTabletProximityEventVendorID = 28,
    kCGTabletProximityEventTabletID = 29,
    kCGTabletProximityEventPointerID = 30,
    kCGTabletProximityEventDeviceID = 31,
    kCGTabletProximityEventSystemTabletID = 32,
    kCGTabletProximityEventVendorPointerType = 33,
    kCGTabletProximityEventVendorPointerSerialNumber = 34,
    kCGTabletProximityEventVendorUniqueID = 35,
    kCGTabletProximityEventCapabilityMask = 36,
    kCGTabletProximityEventPointerType = 37,
    kCGTabletProximityEventEnterProximity = 38,
    kCGEventTargetProcessSerialNumber = 39,
    kCGEventTargetUnixProcessID = 40,
    kCGEventSourceUnixProcessID = 41,
    kCGEventSourceUserData = 42,
    kCGEventSourceUserID = 43,
    kCGEventSourceGroupID = 44,
    kCGEventSourceStateID = 45,
    kCGScrollWheelEventIsContinuous = 88,
    kCGScrollWheelEventPointDeltaAxis1 = 96,
    kCGScrollWheelEventPointDeltaAxis2 = 97,
    kCGScrollWheelEventPointDeltaAxis3 = 98,
};

// Chooses whether the wheel values given to CGEventCreateScrollWheelEvent2 count pixels or lines.
typedef uint32_t CGScrollEventUnit;
enum { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };

// The id CGEventSourceCreate takes: private is negative, the combined session state is 0 and the
// HID system state is 1.
typedef int32_t CGEventSourceStateID;
enum {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};

// Where a tap sits or a posted event enters; both CGEventTapCreate and CGEventPost take this type.
typedef uint32_t CGEventTapLocation;
enum { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
typedef uint32_t CGEventTapPlacement;
enum { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
typedef uint32_t CGEventTapOptions;
// A listen-only tap only observes; with the default option the event the callback returns is the
// one passed on.
enum { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };

// Called with the tap's proxy, the event type, the event and the userInfo given to
// CGEventTapCreate, so one function can serve several taps by telling them apart through that
// pointer.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* userInfo);

CF_EXPORT CFTypeID CGEventGetTypeID(void);
CF_EXPORT CGEventRef CGEventCreate(CGEventSourceRef source);
CF_EXPORT CGEventRef CGEventCreateCopy(CGEventRef event);
CF_EXPORT CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                             CGPoint mouseCursorPosition,
                                             CGMouseButton mouseButton);
CF_EXPORT CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey,
                                                bool keyDown);
// wheelCount tells how many of the three wheel values are used, counted from wheel1.
CF_EXPORT CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source,
                                                    CGScrollEventUnit units, uint32_t wheelCount,
                                                    int32_t wheel1, int32_t wheel2, int32_t wheel3);
// CGEventCreateData and CGEventCreateFromData turn an event into bytes and back, so an event can
// be stored or passed on and rebuilt.
CF_EXPORT CFDataRef CGEventCreateData(CFAllocatorRef allocator, CGEventRef event);
CF_EXPORT CGEventRef CGEventCreateFromData(CFAllocatorRef allocator, CFDataRef data);

CF_EXPORT CGEventType CGEventGetType(CGEventRef event);
CF_EXPORT void CGEventSetType(CGEventRef event, CGEventType type);
CF_EXPORT CGPoint CGEventGetLocation(CGEventRef event);
CF_EXPORT void CGEventSetLocation(CGEventRef event, CGPoint location);
CF_EXPORT CGEventFlags CGEventGetFlags(CGEventRef event);
CF_EXPORT void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CF_EXPORT CGEventTimestamp CGEventGetTimestamp(CGEventRef event);
CF_EXPORT void CGEventSetTimestamp(CGEventRef event, CGEventTimestamp timestamp);
CF_EXPORT int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
CF_EXPORT void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
CF_EXPORT double CGEventGetDoubleValueField(CGEventRef event, CGEventField field);
CF_EXPORT void CGEventSetDoubleValueField(CGEventRef event, CGEventField field, double value);
// Text is a count of UTF-16 units plus the buffer; the getter copies at most maxStringLength units
// and reports the length through actualStringLength.
CF_EXPORT void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                               const UniChar* unicodeString);
CF_EXPORT void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength,
                                               UniCharCount* actualStringLength,
                                               UniChar* unicodeString);
CF_EXPORT void CGEventPost(CGEventTapLocation tap, CGEventRef event);

CF_EXPORT CFTypeID CGEventSourceGetTypeID(void);
CF_EXPORT CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
// The interval is in seconds, as CFTimeInterval, and is read back by the getter below.
CF_EXPORT void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source,
                                                              CFTimeInterval seconds);
CF_EXPORT CFTimeInterval CGEventSourceGetLocalEventsSuppressionInterval(CGEventSourceRef source);

// The tap comes back as a CFMachPortRef, so it is switched with CGEventTapEnable and added to a
// run loop like any port; eventsOfInterest is an OR of CGEventMaskBit values.
CF_EXPORT CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                                         CGEventTapOptions options, CGEventMask eventsOfInterest,
                                         CGEventTapCallBack callback, void* userInfo);
CF_EXPORT void CGEventTapEnable(CFMachPortRef tap, bool enable);
CF_EXPORT bool CGEventTapIsEnabled(CFMachPortRef tap);

CF_EXPORT CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);
// Takes an int32_t flag: zero detaches mouse motion from the cursor, nonzero reattaches it.
CF_EXPORT CGError CGAssociateMouseAndMouseCursorPosition(int32_t connected);

// ---- the window list ------------------------------------------------------------------------

typedef uint32_t CGWindowID;
// Zero names no window; it is the relativeToWindow argument for options that need no reference
// window.
enum { kCGNullWindowID = 0 };
typedef uint32_t CGWindowListOption;
// All is zero and the rest are single bits that combine by OR: OnScreenOnly |
// ExcludeDesktopElements is 0x11.
enum {
    kCGWindowListOptionAll = 0,
    kCGWindowListOptionOnScreenOnly = 1 << 0,
    kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
    kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
    kCGWindowListOptionIncludingWindow = 1 << 3,
    kCGWindowListExcludeDesktopElements = 1 << 4,
};
// Keys of each dictionary in the array CGWindowListCopyWindowInfo returns; kCGWindowBounds holds a
// dictionary that CGRectMakeWithDictionaryRepresentation turns into a CGRect.
CF_EXPORT const CFStringRef kCGWindowNumber;
CF_EXPORT const CFStringRef kCGWindowLayer;
CF_EXPORT const CFStringRef kCGWindowBounds;
CF_EXPORT const CFStringRef kCGWindowOwnerPID;
CF_EXPORT const CFStringRef kCGWindowOwnerName;
CF_EXPORT const CFStringRef kCGWindowName;
CF_EXPORT const CFStringRef kCGWindowIsOnscreen;
// "Copy" in the name means the caller owns the returned array and must CFRelease it.
CF_EXPORT CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                CGWindowID relativeToWindow);

CF_EXTERN_C_END
