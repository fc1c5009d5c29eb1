// emulator-window: the emulator's window on the X display. It carries the emulator's process
// id (_NET_WM_PID), a title bar from the window manager, the device display's aspect ratio,
// and appends one line per key and button it receives to a record file:
//   press <keycode> <state>    release <keycode> <state>
//   button-press <button> <state>    button-release <button> <state>
// A "mapped" line is written once the window is on screen. It ends with status 0 on SIGTERM,
// SIGINT, the window manager's close or the window's destruction. With --home it shows what
// that simulated device's display shows (see GameDisplay.h), at the window's size.
//
// Usage: emulator-window --record FILE [--display-size 1600x900] [--width 800]
//                        [--position 40,60] [--title TEXT] [--pid N] [--home DIR]
#include "GameDisplay.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {
// The handler does nothing but set this flag, which is safe at any point of the program; the event
// loop tests it once per round.
volatile sig_atomic_t quit = 0;

void onSignal(int) { quit = 1; }

// Waits for the server's reply. The 0 asks it to create a name it does not know yet. A failed
// request gives XCB_NONE, and the reply is allocated by xcb, so it is freed here.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    free(reply);
    return result;
}

void record(int fd, const std::string &line)
{
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size()); // one O_APPEND write per line
}

[[noreturn]] void usage(const char *message)
{
    fprintf(stderr, "emulator-window: %s\n", message);
    exit(2);
}
}

int main(int argc, char **argv)
{
    std::string recordPath, home, title = "Android Emulator - Tft:5582";
    int displayWidth = 1600, displayHeight = 900, width = 800, x = 40, y = 60;
    // By default the window carries this process's own id; --pid puts the emulator's there
    // instead.
    long pid = long(getpid());
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Each option takes a value, so this single check covers the read of the next argument
        // below.
        if (i + 1 >= argc)
            usage(("missing value for " + option).c_str());
        const char *value = argv[++i];
        // The empty branches are complete: sscanf has already stored both numbers in the
        // condition. A malformed pair such as "--display-size 1600" fails its condition, falls
        // through the chain and ends as a bad option.
        if (option == "--record")
            recordPath = value;
        else if (option == "--display-size" && sscanf(value, "%dx%d", &displayWidth, &displayHeight) == 2) {
        } else if (option == "--width")
            width = atoi(value);
        else if (option == "--position" && sscanf(value, "%d,%d", &x, &y) == 2) {
        } else if (option == "--title")
            title = value;
        else if (option == "--pid")
            pid = atol(value);
        else if (option == "--home")
            home = value;
        else
            usage(("bad option " + option).c_str());
    }
    // displayWidth is a divisor below. This also catches a --width that is not a number, since
    // atoi turns it into 0.
    if (recordPath.empty() || displayWidth <= 0 || displayHeight <= 0 || width <= 0)
        usage("needs --record and positive sizes");
    // Append mode keeps the lines of earlier runs, so a test that wants a fresh record must supply
    // a new or emptied file.
    int recordFd = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (recordFd < 0)
        usage("cannot open the record file");
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(c))
        usage("cannot open the display");
    // The display name may select a screen, as in ":0.1", and the list can only be walked one step
    // at a time.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    xcb_screen_t *screen = screens.data;

    // Multiplying first matters in integer arithmetic: 800 * 900 / 1600 is 450, while 900 / 1600
    // alone would be 0.
    const int height = width * displayHeight / displayWidth;
    xcb_window_t window = xcb_generate_id(c);
    // xcb reads the values in ascending order of their mask bits, so the background pixel must
    // come before the event mask. Structure events bring the map, configure and destroy notices
    // handled in the loop.
    uint32_t values[] = {screen->black_pixel,
                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS
                             | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                             | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    // The title is set twice: WM_NAME for clients that know only the old property, _NET_WM_NAME
    // for those that read UTF-8.
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), utf8, 8, uint32_t(title.size()),
                        title.data());
    // WM_CLASS holds two NUL-terminated strings, instance then class. sizeof counts the embedded
    // and the final NUL, where strlen would stop after the first name.
    const char wmClass[] = "qemu-system-aarch64\0Emulator";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    // A property of format 32 is read as 32-bit units, so the long is narrowed into its own
    // variable first.
    uint32_t pidValue = uint32_t(pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pidValue);
    // WM_NORMAL_HINTS: user position, size and the display's aspect ratio.
    uint32_t hints[18] = {};
    hints[0] = 1 | 8 | 128; // USPosition, PSize, PAspect
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = uint32_t(width);
    hints[4] = uint32_t(height);
    // Elements 11 to 14 are the minimum and maximum aspect as numerator and denominator. Setting
    // both to 1600:900 asks the window manager to keep exactly that ratio when the window is
    // resized.
    hints[11] = hints[13] = uint32_t(displayWidth);
    hints[12] = hints[14] = uint32_t(displayHeight);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    // Announcing WM_DELETE_WINDOW makes the window manager send a client message on close, which
    // the loop turns into a normal exit, where it could otherwise cut the connection.
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), deleteWindow = atom(c, "WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    // Mapping comes after the properties because the window manager reads them when the window
    // appears. xcb buffers requests, so the flush is what sends them.
    xcb_map_window(c, window);
    xcb_flush(c);

    // Qt only draws the pictures (fonts included); the window itself stays plain xcb.
    std::unique_ptr<QGuiApplication> painting;
    // Declared after `painting` so that it is destroyed first: its pictures must not outlive the
    // Qt application.
    std::unique_ptr<GameDisplay> display;
    if (!home.empty()) {
        // Qt picks its platform while the application object is constructed, so this must be set
        // before. Offscreen keeps Qt from opening a display connection of its own.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps referring to argc and argv for its whole life, so they are static
        // and do not end with this block.
        static int qtArgc = 1;
        static char qtName[] = "emulator-window";
        static char *qtArgv[] = {qtName, nullptr};
        painting = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
        display = std::make_unique<GameDisplay>(c, window, screen, home);
        // Until a size is known, refresh draws nothing.
        display->resize(width, height);
    }

    const int fd = xcb_get_file_descriptor(c);
    while (!quit) {
        // Takes events without blocking until the queue is empty. Each one is allocated by xcb and
        // freed at the end of the round.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client, so a synthetic key press arrives as
            // 130 instead of 2. Masking it treats both alike.
            switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                // Press and release events share one layout, so one cast serves both; the same
                // holds for buttons.
                auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
                bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
                record(recordFd, std::string(press ? "press " : "release ") + std::to_string(key->detail) + " "
                                     + std::to_string(key->state));
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto *button = reinterpret_cast<xcb_button_press_event_t *>(event);
                bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
                record(recordFd, std::string(press ? "button-press " : "button-release ")
                                     + std::to_string(button->detail) + " " + std::to_string(button->state));
                break;
            }
            case XCB_MAP_NOTIFY:
                record(recordFd, "mapped");
                break;
            case XCB_CONFIGURE_NOTIFY:
                if (display)
                    display->resize(reinterpret_cast<xcb_configure_notify_event_t *>(event)->width,
                                    reinterpret_cast<xcb_configure_notify_event_t *>(event)->height);
                break;
            case XCB_EXPOSE:
                // `count` tells how many expose events still follow, so a series of them leads to
                // one repaint, at its last.
                if (display && reinterpret_cast<xcb_expose_event_t *>(event)->count == 0)
                    display->repaint();
                break;
            case XCB_DESTROY_NOTIFY:
                // Destroyed from outside (xdotool windowclose): nothing left to show.
                if (reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == window)
                    quit = 1;
                break;
            case XCB_CLIENT_MESSAGE: {
                auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                // The first data word of a WM_PROTOCOLS message names the protocol; other messages
                // are ignored.
                if (message->data.data32[0] == deleteWindow)
                    quit = 1;
                break;
            }
            default:
                break;
            }
            free(event);
        }
        // The inner loop also ends when the connection breaks. Without this test poll would keep
        // returning at once and the loop would spin.
        if (xcb_connection_has_error(c))
            break;
        // Comes after the events are drained, so a burst of size changes renders only the last
        // size.
        if (display)
            display->refresh();
        pollfd wait{fd, POLLIN, 0};
        // X events wake this early. The timeout is there for what does not arrive on the
        // connection: a changed device screen, looked for about every 100 ms, and the quit flag.
        poll(&wait, 1, display ? 100 : 200);
    }
    // Must come before the disconnect, since the destructor frees its graphics context over the
    // connection.
    display.reset();
    xcb_disconnect(c);
    close(recordFd);
    return 0;
}
