#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// What the launcher asks of the desktop while a game runs: the frontmost application, the
// windows on screen, the mouse, and a tap on key and right-mouse events that can let each
// event through or swallow it. Global coordinates are points with the origin at the top-left
// of the main display and y growing downwards.

struct HostPoint {
    double x = 0;
    double y = 0;
    bool operator==(const HostPoint &) const = default;
};

struct HostRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const HostRect &) const = default;
};

// A picture read from the screen: rows of 8-bit red, green and blue, top row first.
struct HostImage {
    int width = 0;
    int height = 0;
    QByteArray rgb;
};

struct HostApplication {
    qint64 pid = 0;
    std::optional<QString> bundleIdentifier; // none where the platform has no such identity
    bool operator==(const HostApplication &) const = default;
};

struct HostWindow {
    qint64 ownerPID = 0;
    int layer = 0;   // 0 for ordinary application windows
    HostRect bounds; // the whole window, title bar included
    QString title;
    bool operator==(const HostWindow &) const = default;
};

// Modifier bits of a tap event, in the host's own (macOS) layout.
namespace HostModifier {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
}

enum class HostTapEventType {
    keyDown,
    keyUp,
    rightMouseDown,
    rightMouseUp,
    rightMouseDragged,
    // The system switched the tap off; the owner enables it again.
    tapDisabledByTimeout,
    tapDisabledByUserInput,
};

struct HostTapEvent {
    HostTapEventType type = HostTapEventType::keyDown;
    // The key's position as a host virtual key code (US layout names); none when the key has
    // no such position, which callers treat as an event they cannot read.
    std::optional<std::uint16_t> keyCode;
    std::uint64_t modifierFlags = 0;
    bool autorepeat = false;
    HostPoint location; // the mouse location when the event happened
};

enum class HostTapVerdict { letThrough, swallow };

// Runs on the tap's thread while the event is held back, so it must decide quickly.
using HostTapCallback = std::function<HostTapVerdict(const HostTapEvent &)>;

// A key and right-mouse event tap. Created disabled on the thread that will run it.
class HostEventTap {
public:
    virtual ~HostEventTap() = default;
    // Starts (or stops) intercepting; false when the system refuses the tap.
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // Delivers events to the callback until stop() or until the system ends the tap.
    virtual void run() = 0;
    // Makes run() return; safe from any thread, before or during run().
    virtual void stop() = 0;
};

class DesktopHost {
public:
    virtual ~DesktopHost() = default;

    // Whether this process may observe and swallow input. With `prompt` the system may ask
    // the user to grant it.
    virtual bool isInputTrusted(bool prompt) = 0;
    // Opens the system's settings page at `url`, where the user grants input access.
    virtual void openSettings(const QString &url) = 0;
    // How this host grants input access, for the settings' wording.
    virtual QString inputAccessExplanation() const = 0;

    virtual std::optional<HostApplication> frontmostApplication() = 0;
    // The windows on screen, front to back, without desktop elements; none when the window
    // list cannot be read.
    virtual std::optional<QList<HostWindow>> onScreenWindows() = 0;
    virtual bool isLeftMouseButtonDown() = 0;
    virtual std::optional<HostPoint> mouseLocation() = 0;
    // Seconds since the system started, not counting sleep.
    virtual double uptimeSeconds() = 0;
    // What the key at a host key code's position types on the current keyboard layout,
    // upper case ("Q" on AZERTY for the US "A" position); none for keys that type no visible
    // character, which keep their US names.
    virtual std::optional<QString> keyLabel(std::uint16_t hostKeyCode) = 0;
    // What the frontmost window of `ownerPID` shows inside the window manager's frame, as RGB
    // rows; none when there is no such window or the screen cannot be read.
    virtual std::optional<HostImage> windowContents(qint64 ownerPID)
    {
        (void)ownerPID;
        return std::nullopt;
    }

    // A tap on key and right-mouse events over the windows of `targetPID` (the whole desktop
    // where the system taps globally); null when it cannot be made.
    virtual std::unique_ptr<HostEventTap> createEventTap(qint64 targetPID, HostTapCallback callback) = 0;

    // The desktop of the machine the launcher runs on.
    static std::shared_ptr<DesktopHost> system();
    // Whether this process can show windows at all (a display answers, or Qt draws off
    // screen); a remote shell with a stale $DISPLAY cannot.
    static bool hasScreen();
};
