// The desktop of a Mac: Quartz event taps, the window server's window list, the workspace's
// frontmost application and the accessibility trust check. Built only on macOS.
#include "DesktopHost.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>

#include <atomic>

namespace {
class MacEventTap final : public HostEventTap {
public:
    // Made on the thread that runs it: the tap's source joins that thread's run loop.
    static std::unique_ptr<MacEventTap> create(HostTapCallback callback)
    {
        std::unique_ptr<MacEventTap> tap(new MacEventTap(std::move(callback)));
        const CGEventMask mask = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp)
                                 | CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventRightMouseUp)
                                 | CGEventMaskBit(kCGEventRightMouseDragged);
        // Fails without the accessibility permission.
        tap->m_port = CGEventTapCreate(kCGAnnotatedSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                       mask, &MacEventTap::callback, tap.get());
        if (!tap->m_port)
            return nullptr;
        CGEventTapEnable(tap->m_port, false);
        tap->m_runLoop = CFRunLoopGetCurrent();
        if (!tap->m_runLoop)
            return nullptr;
        CFRetain(tap->m_runLoop);
        tap->m_source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap->m_port, 0);
        if (!tap->m_source)
            return nullptr;
        CFRunLoopAddSource(tap->m_runLoop, tap->m_source, kCFRunLoopCommonModes);
        return tap;
    }

    ~MacEventTap() override
    {
        if (m_port)
            CGEventTapEnable(m_port, false);
        if (m_source) {
            CFRunLoopRemoveSource(m_runLoop, m_source, kCFRunLoopCommonModes);
            CFRelease(m_source);
        }
        if (m_port) {
            CFMachPortInvalidate(m_port);
            CFRelease(m_port);
        }
        if (m_runLoop)
            CFRelease(m_runLoop);
    }

    bool setEnabled(bool enabled) override
    {
        CGEventTapEnable(m_port, enabled);
        return bool(CGEventTapIsEnabled(m_port)) == enabled;
    }

    bool isEnabled() const override { return CGEventTapIsEnabled(m_port); }

    void run() override
    {
        // Returns when stopped, or when the system ends the loop (its sources are gone).
        while (!m_stopRequested.load()) {
            auto result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
            if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished)
                break;
        }
    }

    void stop() override
    {
        m_stopRequested.store(true);
        CGEventTapEnable(m_port, false);
        CFRunLoopStop(m_runLoop);
    }

private:
    explicit MacEventTap(HostTapCallback callback) : m_callback(std::move(callback)) {}

    static CGEventRef callback(CGEventTapProxy, CGEventType type, CGEventRef event, void *context)
    {
        auto *self = static_cast<MacEventTap *>(context);
        if (!self || !self->m_callback)
            return event;
        HostTapEvent tapEvent;
        switch (type) {
        case kCGEventTapDisabledByTimeout:
            tapEvent.type = HostTapEventType::tapDisabledByTimeout;
            break;
        case kCGEventTapDisabledByUserInput:
            tapEvent.type = HostTapEventType::tapDisabledByUserInput;
            break;
        case kCGEventRightMouseDown:
            tapEvent.type = HostTapEventType::rightMouseDown;
            break;
        case kCGEventRightMouseUp:
            tapEvent.type = HostTapEventType::rightMouseUp;
            break;
        case kCGEventRightMouseDragged:
            tapEvent.type = HostTapEventType::rightMouseDragged;
            break;
        case kCGEventKeyDown:
        case kCGEventKeyUp: {
            @autoreleasepool {
                NSEvent *key = [NSEvent eventWithCGEvent:event];
                if (!key)
                    return event;
                tapEvent.type = type == kCGEventKeyDown ? HostTapEventType::keyDown : HostTapEventType::keyUp;
                tapEvent.keyCode = std::uint16_t(key.keyCode);
                tapEvent.modifierFlags = std::uint64_t(key.modifierFlags);
                tapEvent.autorepeat = type == kCGEventKeyDown && key.isARepeat;
            }
            break;
        }
        default:
            return event;
        }
        CGPoint location = CGEventGetLocation(event);
        tapEvent.location = {location.x, location.y};
        return self->m_callback(tapEvent) == HostTapVerdict::swallow ? nullptr : event;
    }

    HostTapCallback m_callback;
    CFMachPortRef m_port = nullptr;
    CFRunLoopSourceRef m_source = nullptr;
    CFRunLoopRef m_runLoop = nullptr;
    std::atomic<bool> m_stopRequested{false};
};

double numberValue(CFDictionaryRef dictionary, CFStringRef key)
{
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key));
    double value = 0;
    if (number && CFGetTypeID(number) == CFNumberGetTypeID())
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
    return value;
}

class MacDesktopHost final : public DesktopHost {
public:
    bool isInputTrusted(bool prompt) override
    {
        @autoreleasepool {
            NSDictionary *options = @{(__bridge NSString *)kAXTrustedCheckOptionPrompt: @(prompt)};
            return AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
        }
    }

    void openSettings(const QString &url) override
    {
        @autoreleasepool {
            if (NSURL *target = [NSURL URLWithString:url.toNSString()])
                [[NSWorkspace sharedWorkspace] openURL:target];
        }
    }

    std::optional<QString> keyLabel(std::uint16_t hostKeyCode) override
    {
        // What the key types without modifiers on the current layout, as the menu bar shows it.
        TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
        if (!source)
            return std::nullopt;
        std::optional<QString> label;
        const auto layoutData =
            static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
        if (layoutData) {
            const auto *layout = reinterpret_cast<const UCKeyboardLayout *>(CFDataGetBytePtr(layoutData));
            UInt32 deadKeyState = 0;
            UniChar characters[4];
            UniCharCount length = 0;
            if (UCKeyTranslate(layout, hostKeyCode, kUCKeyActionDisplay, 0, LMGetKbdType(),
                               kUCKeyTranslateNoDeadKeysBit, &deadKeyState, 4, &length, characters)
                    == noErr
                && length > 0) {
                const QString text =
                    QString::fromUtf16(reinterpret_cast<const char16_t *>(characters), qsizetype(length)).toUpper();
                if (!text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace())
                    label = text;
            }
        }
        CFRelease(source);
        return label;
    }

    QString inputAccessExplanation() const override
    {
        return QStringLiteral("Hotkeys need Accessibility access for Kestrelyn in System Settings › Privacy & "
                              "Security › Accessibility.");
    }

    std::optional<HostApplication> frontmostApplication() override
    {
        @autoreleasepool {
            NSRunningApplication *app = [[NSWorkspace sharedWorkspace] frontmostApplication];
            if (!app)
                return std::nullopt;
            HostApplication result;
            result.pid = app.processIdentifier;
            if (NSString *bundle = app.bundleIdentifier)
                result.bundleIdentifier = QString::fromNSString(bundle);
            return result;
        }
    }

    std::optional<QList<HostWindow>> onScreenWindows() override
    {
        CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                     kCGNullWindowID);
        if (!list)
            return std::nullopt;
        QList<HostWindow> windows;
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            auto info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
            HostWindow window;
            window.ownerPID = qint64(numberValue(info, kCGWindowOwnerPID));
            window.layer = int(numberValue(info, kCGWindowLayer));
            CGRect bounds = CGRectZero;
            if (auto rect = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, kCGWindowBounds)))
                CGRectMakeWithDictionaryRepresentation(rect, &bounds);
            window.bounds = {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
            if (auto name = static_cast<CFStringRef>(CFDictionaryGetValue(info, kCGWindowName)))
                window.title = QString::fromCFString(name);
            windows.append(window);
        }
        CFRelease(list);
        return windows;
    }

    std::optional<HostImage> windowContents(qint64 ownerPID) override
    {
        // The frontmost normal window of the process, drawn without its frame and shadow; the
        // window list is front to back. Needs the screen-recording permission on macOS 10.15+,
        // without which the image holds only the desktop: that is the caller's to judge.
        CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                     kCGNullWindowID);
        if (!list)
            return std::nullopt;
        CGWindowID found = kCGNullWindowID;
        for (CFIndex i = 0; i < CFArrayGetCount(list) && found == kCGNullWindowID; ++i) {
            auto info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
            if (qint64(numberValue(info, kCGWindowOwnerPID)) == ownerPID && numberValue(info, kCGWindowLayer) == 0)
                found = CGWindowID(numberValue(info, kCGWindowNumber));
        }
        CFRelease(list);
        if (found == kCGNullWindowID)
            return std::nullopt;
        CGImageRef image = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, found,
                                                   kCGWindowImageBoundsIgnoreFraming | kCGWindowImageNominalResolution);
        if (!image)
            return std::nullopt;
        const int width = int(CGImageGetWidth(image));
        const int height = int(CGImageGetHeight(image));
        std::optional<HostImage> contents;
        if (width > 0 && height > 0) {
            // Drawn into 32-bit RGBX rows, then packed to RGB.
            QByteArray rgbx(qsizetype(width) * height * 4, Qt::Uninitialized);
            CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
            CGContextRef context = CGBitmapContextCreate(rgbx.data(), size_t(width), size_t(height), 8, size_t(width) * 4,
                                                         space, kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Big);
            CGColorSpaceRelease(space);
            if (context) {
                CGContextDrawImage(context, CGRectMake(0, 0, width, height), image);
                CGContextRelease(context);
                HostImage packed{width, height, QByteArray(qsizetype(width) * height * 3, Qt::Uninitialized)};
                const char *in = rgbx.constData();
                char *out = packed.rgb.data();
                for (qsizetype i = 0; i < qsizetype(width) * height; ++i, in += 4, out += 3) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
                contents = std::move(packed);
            }
        }
        CGImageRelease(image);
        return contents;
    }

    bool isLeftMouseButtonDown() override
    {
        return CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft);
    }

    std::optional<HostPoint> mouseLocation() override
    {
        CGEventRef event = CGEventCreate(nullptr);
        if (!event)
            return std::nullopt;
        CGPoint location = CGEventGetLocation(event);
        CFRelease(event);
        return HostPoint{location.x, location.y};
    }

    double uptimeSeconds() override { return [[NSProcessInfo processInfo] systemUptime]; }

    // The tap is system-wide; the callback decides by the frontmost application.
    std::unique_ptr<HostEventTap> createEventTap(qint64, HostTapCallback callback) override
    {
        return MacEventTap::create(std::move(callback));
    }
};
}

std::shared_ptr<DesktopHost> DesktopHost::system() { return std::make_shared<MacDesktopHost>(); }

bool DesktopHost::hasScreen() { return true; } // the window server is there in every login session
