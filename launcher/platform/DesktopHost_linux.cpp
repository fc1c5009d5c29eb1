#include "X11DesktopHost.h"

#include "HostKeyCodes.h"

#include <QByteArray>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace {
struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Keysyms that name the lock and modifier keys (X11/keysymdef.h).
constexpr xcb_keysym_t numLockSym = 0xff7f, scrollLockSym = 0xff14;
constexpr xcb_keysym_t altSyms[] = {0xffe9, 0xffea, 0xffe7, 0xffe8};   // Alt_L/R, Meta_L/R
constexpr xcb_keysym_t superSyms[] = {0xffeb, 0xffec, 0xffed, 0xffee}; // Super_L/R, Hyper_L/R

// One connection with its EWMH atoms; replies are freed as soon as they are read.
class X11Connection {
public:
    static std::unique_ptr<X11Connection> open(const QByteArray &display)
    {
        int screen = 0;
        xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        std::unique_ptr<X11Connection> result(new X11Connection(connection, screen));
        xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(connection, &result->ewmh);
        if (!xcb_ewmh_init_atoms_replies(&result->ewmh, cookies, nullptr))
            return nullptr;
        result->ewmhReady = true;
        const xcb_setup_t *setup = xcb_get_setup(connection);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return nullptr;
        result->root = it.data->root;
        return result;
    }

    ~X11Connection()
    {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(c);
    }

    bool broken() const { return xcb_connection_has_error(c) != 0; }

    // Managed windows from back to front: the stacking list, else the plain client list.
    std::vector<xcb_window_t> clientWindows()
    {
        std::vector<xcb_window_t> windows;
        xcb_ewmh_get_windows_reply_t list;
        if (xcb_ewmh_get_client_list_stacking_reply(&ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, screen), &list,
                                                    nullptr)
            || xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, screen), &list, nullptr)) {
            windows.assign(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
        }
        return windows;
    }

    std::optional<qint64> windowPID(xcb_window_t window)
    {
        uint32_t pid = 0;
        if (!xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr))
            return std::nullopt;
        return qint64(pid);
    }

    xcb_connection_t *c;
    int screen;
    xcb_window_t root = XCB_NONE;
    xcb_ewmh_connection_t ewmh{};

private:
    X11Connection(xcb_connection_t *connection, int screenNumber) : c(connection), screen(screenNumber) {}
    bool ewmhReady = false;
};

bool hasAtom(const xcb_ewmh_get_atoms_reply_t &atoms, xcb_atom_t atom)
{
    for (uint32_t i = 0; i < atoms.atoms_len; ++i)
        if (atoms.atoms[i] == atom)
            return true;
    return false;
}

class X11EventTap final : public HostEventTap {
public:
    static std::unique_ptr<X11EventTap> create(const QByteArray &display, qint64 targetPID, HostTapCallback callback)
    {
        auto connection = X11Connection::open(display);
        if (!connection)
            return nullptr;
        std::vector<xcb_window_t> targets;
        for (xcb_window_t window : connection->clientWindows())
            if (connection->windowPID(window) == targetPID)
                targets.push_back(window);
        if (targets.empty())
            return nullptr;
        int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd < 0)
            return nullptr;
        return std::unique_ptr<X11EventTap>(
            new X11EventTap(std::move(connection), std::move(targets), std::move(callback), stopFd));
    }

    ~X11EventTap() override
    {
        release();
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        ::close(m_stopFd);
    }

    bool setEnabled(bool enabled) override
    {
        if (enabled == m_enabled)
            return true;
        if (!enabled) {
            release();
            return true;
        }
        if (m_x->broken())
            return false;
        refreshModifiers();
        useDetectableAutorepeat();
        uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (xcb_window_t window : m_targets)
            xcb_change_window_attributes(m_x->c, window, XCB_CW_EVENT_MASK, &structure);
        m_enabled = grab();
        if (!m_enabled)
            release();
        return m_enabled;
    }

    bool isEnabled() const override { return m_enabled; }

    void run() override
    {
        const int xFd = xcb_get_file_descriptor(m_x->c);
        while (!m_stopRequested.load()) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_x->c)) {
                bool goOn = handle(event);
                std::free(event);
                if (!goOn)
                    return;
            }
            if (m_x->broken())
                return;
            pollfd fds[2] = {{xFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
        }
    }

    void stop() override
    {
        m_stopRequested.store(true);
        uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
    }

private:
    X11EventTap(std::unique_ptr<X11Connection> connection, std::vector<xcb_window_t> targets, HostTapCallback callback,
                int stopFd)
        : m_x(std::move(connection)), m_targets(std::move(targets)), m_callback(std::move(callback)), m_stopFd(stopFd)
    {
    }

    // Which of Mod1 ... Mod5 carry Alt, Super and the lock keys in the current keymap. Read
    // once per mapping change, never per key, since every key waits while we decide.
    void refreshModifiers()
    {
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        m_symbols = xcb_key_symbols_alloc(m_x->c);
        m_numLock = m_scrollLock = m_option = m_command = 0;
        Reply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(m_x->c, xcb_get_modifier_mapping(m_x->c), nullptr));
        if (map && m_symbols) {
            const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(map.get());
            const int perModifier = map->keycodes_per_modifier;
            for (int modifier = 3; modifier < 8; ++modifier) { // Mod1 ... Mod5
                const uint16_t mask = uint16_t(1u << modifier);
                for (int k = 0; k < perModifier; ++k) {
                    xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
                    if (keycode == 0)
                        continue;
                    for (int column = 0; column < 4; ++column) {
                        xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_symbols, keycode, column);
                        if (sym == numLockSym)
                            m_numLock |= mask;
                        else if (sym == scrollLockSym)
                            m_scrollLock |= mask;
                        for (xcb_keysym_t alt : altSyms)
                            if (sym == alt)
                                m_option |= mask;
                        for (xcb_keysym_t super : superSyms)
                            if (sym == super)
                                m_command |= mask;
                    }
                }
            }
        }
        if (!m_option)
            m_option = XCB_MOD_MASK_1;
        if (!m_command)
            m_command = XCB_MOD_MASK_4;
    }

    // Key repeats then come as presses only, so a press of a key already down is a repeat.
    void useDetectableAutorepeat()
    {
        const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(m_x->c, &xcb_xkb_id);
        if (!xkb || !xkb->present)
            return;
        Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            m_x->c, xcb_xkb_use_extension(m_x->c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        if (!use || !use->supported)
            return;
        Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            m_x->c,
            xcb_xkb_per_client_flags(m_x->c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
    }

    // Every combination of the modifiers the rules read and of the lock keys, so a key is
    // caught whatever Caps Lock, Num Lock and Scroll Lock are doing: one grab per combination.
    std::vector<uint16_t> modifierCombinations() const
    {
        std::vector<uint16_t> bits;
        for (uint16_t mask : {uint16_t(XCB_MOD_MASK_SHIFT), uint16_t(XCB_MOD_MASK_LOCK),
                              uint16_t(XCB_MOD_MASK_CONTROL), m_option, m_command, m_numLock, m_scrollLock}) {
            for (int bit = 0; bit < 8; ++bit) {
                uint16_t single = uint16_t(mask & (1u << bit));
                if (single && std::find(bits.begin(), bits.end(), single) == bits.end())
                    bits.push_back(single);
            }
        }
        std::set<uint16_t> combinations;
        for (uint32_t subset = 0; subset < (1u << bits.size()); ++subset) {
            uint16_t combination = 0;
            for (size_t i = 0; i < bits.size(); ++i)
                if (subset & (1u << i))
                    combination |= bits[i];
            combinations.insert(combination);
        }
        return {combinations.begin(), combinations.end()};
    }

    bool grab()
    {
        std::vector<xcb_void_cookie_t> keyCookies, buttonCookies;
        m_grabbedCombinations = modifierCombinations();
        for (xcb_window_t window : m_targets) {
            for (uint16_t modifiers : m_grabbedCombinations) {
                keyCookies.push_back(xcb_grab_key_checked(m_x->c, 1, window, modifiers, XCB_GRAB_ANY,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
                buttonCookies.push_back(xcb_grab_button_checked(
                    m_x->c, 0, topLevel(window),
                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_3_MOTION,
                    XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_3, modifiers));
            }
        }
        bool accepted = true;
        for (xcb_void_cookie_t cookie : keyCookies) {
            if (xcb_generic_error_t *error = xcb_request_check(m_x->c, cookie)) {
                // A vanished window only takes that window out; anything else refuses the tap.
                if (error->error_code != XCB_WINDOW)
                    accepted = false;
                std::free(error);
            }
        }
        // The window manager may own some button combinations itself (Alt-drag on the frame);
        // those clicks stay its own, the keys are what the tap must have.
        for (xcb_void_cookie_t cookie : buttonCookies)
            std::free(xcb_request_check(m_x->c, cookie));
        return accepted && !m_x->broken();
    }

    // The window manager's frame around a client (the child of the root holding it). Buttons
    // are grabbed there: a grab on an ancestor wins over the click-to-focus grab window managers
    // keep on the client itself.
    xcb_window_t topLevel(xcb_window_t window)
    {
        xcb_window_t current = window;
        for (int depth = 0; depth < 8; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_x->c, xcb_query_tree(m_x->c, current), nullptr));
            if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
                return current;
            current = tree->parent;
        }
        return current;
    }

    // After a keymap change the modifier bits may mean other keys. The new grabs go on before
    // the outdated ones come off, so no key slips past in between.
    void regrab()
    {
        const std::vector<uint16_t> before = m_grabbedCombinations;
        refreshModifiers();
        if (!grab()) {
            release();
            return;
        }
        for (uint16_t modifiers : before) {
            if (std::find(m_grabbedCombinations.begin(), m_grabbedCombinations.end(), modifiers)
                != m_grabbedCombinations.end())
                continue;
            for (xcb_window_t window : m_targets) {
                xcb_ungrab_key(m_x->c, XCB_GRAB_ANY, window, modifiers);
                xcb_ungrab_button(m_x->c, XCB_BUTTON_INDEX_3, topLevel(window), modifiers);
            }
        }
        xcb_flush(m_x->c);
    }

    void release()
    {
        m_grabbingKey.reset();
        if (!m_enabled || m_x->broken()) {
            m_enabled = false;
            return;
        }
        for (xcb_window_t window : m_targets) {
            xcb_ungrab_key(m_x->c, XCB_GRAB_ANY, window, XCB_MOD_MASK_ANY);
            xcb_ungrab_button(m_x->c, XCB_BUTTON_INDEX_3, topLevel(window), XCB_MOD_MASK_ANY);
        }
        // Nothing we held back stays frozen once we are gone.
        xcb_allow_events(m_x->c, XCB_ALLOW_ASYNC_BOTH, XCB_CURRENT_TIME);
        xcb_flush(m_x->c);
        m_enabled = false;
    }

    std::uint64_t hostFlags(uint16_t state) const
    {
        std::uint64_t flags = 0;
        if (state & XCB_MOD_MASK_SHIFT)
            flags |= HostModifier::shift;
        if (state & XCB_MOD_MASK_LOCK)
            flags |= HostModifier::capsLock;
        if (state & XCB_MOD_MASK_CONTROL)
            flags |= HostModifier::control;
        if (state & m_option)
            flags |= HostModifier::option;
        if (state & m_command)
            flags |= HostModifier::command;
        return flags;
    }

    HostTapVerdict deliver(HostTapEventType type, uint16_t state, int16_t rootX, int16_t rootY,
                           std::optional<std::uint16_t> keyCode = std::nullopt, bool autorepeat = false)
    {
        HostTapEvent event;
        event.type = type;
        event.keyCode = keyCode;
        event.modifierFlags = hostFlags(state);
        event.autorepeat = autorepeat;
        event.location = {double(rootX), double(rootY)};
        return m_callback ? m_callback(event) : HostTapVerdict::letThrough;
    }

    // False when the tap has ended (its windows are gone).
    //
    // The server holds the keyboard frozen after each key it reports to us, until we answer
    // with AllowEvents, with one exception: the release of the key that started the grab ends
    // the grab instead. AllowEvents names no event; it acts on whatever is frozen when it
    // arrives. Answering that release would therefore act on the next grab, started meanwhile
    // by the next key in a burst, and every later verdict would land one key late: withheld
    // keys replayed, let-through keys swallowed. So each answer goes to the event it decides,
    // and the grab-ending release gets none.
    bool handle(xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            if (!m_grabbingKey)
                m_grabbingKey = key->detail; // no grab was on: this press started one
            bool repeat = m_down[key->detail];
            HostTapVerdict verdict = deliver(HostTapEventType::keyDown, key->state, key->root_x, key->root_y,
                                             HostKeyCodes::fromX11Keycode(key->detail), repeat);
            // A replayed press ends our grab, so its release never comes back to us.
            m_down[key->detail] = verdict == HostTapVerdict::swallow;
            answerKey(verdict, key->time);
            return true;
        }
        case XCB_KEY_RELEASE: {
            auto *key = reinterpret_cast<xcb_key_release_event_t *>(event);
            m_down[key->detail] = false;
            HostTapVerdict verdict = deliver(HostTapEventType::keyUp, key->state, key->root_x, key->root_y,
                                             HostKeyCodes::fromX11Keycode(key->detail));
            if (m_grabbingKey == key->detail)
                m_grabbingKey.reset(); // the grab ended with it; nothing is frozen
            else
                answerKey(verdict, key->time);
            return true;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto *button = reinterpret_cast<xcb_button_press_event_t *>(event);
            bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
            if (button->detail != XCB_BUTTON_INDEX_3)
                return true; // only the right button is grabbed; others pass by themselves
            HostTapVerdict verdict = deliver(press ? HostTapEventType::rightMouseDown : HostTapEventType::rightMouseUp,
                                             button->state, button->root_x, button->root_y);
            // Only the press that starts the grab freezes the pointer. A swallowed press keeps
            // the rest of the click with us, unfrozen, until the button is up.
            if (press)
                allow(verdict == HostTapVerdict::swallow ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER,
                      button->time);
            return true;
        }
        case XCB_MOTION_NOTIFY: {
            auto *motion = reinterpret_cast<xcb_motion_notify_event_t *>(event);
            deliver(HostTapEventType::rightMouseDragged, motion->state, motion->root_x, motion->root_y);
            return true;
        }
        case XCB_MAPPING_NOTIFY: {
            auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(event);
            if (m_symbols)
                xcb_refresh_keyboard_mapping(m_symbols, mapping);
            if (mapping->request != XCB_MAPPING_POINTER && m_enabled)
                regrab();
            return true;
        }
        case XCB_UNMAP_NOTIFY:
            m_grabbingKey.reset(); // a grab on a window that leaves the screen ends
            return true;
        case XCB_DESTROY_NOTIFY: {
            auto *destroyed = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
            m_grabbingKey.reset();
            std::erase(m_targets, destroyed->window);
            return !m_targets.empty();
        }
        default:
            return true;
        }
    }

    // Withholding a key keeps the grab and freezes again at the next key; letting it through
    // replays it to the window and ends the grab.
    void answerKey(HostTapVerdict verdict, xcb_timestamp_t time)
    {
        if (verdict == HostTapVerdict::letThrough)
            m_grabbingKey.reset();
        allow(verdict == HostTapVerdict::swallow ? XCB_ALLOW_SYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, time);
    }

    // With the event's own time, the server also ignores an answer older than its latest grab.
    void allow(uint8_t mode, xcb_timestamp_t time)
    {
        xcb_allow_events(m_x->c, mode, time);
        xcb_flush(m_x->c);
    }

    std::unique_ptr<X11Connection> m_x;
    std::vector<xcb_window_t> m_targets;
    HostTapCallback m_callback;
    int m_stopFd;
    std::atomic<bool> m_stopRequested{false};
    bool m_enabled = false;
    xcb_key_symbols_t *m_symbols = nullptr;
    uint16_t m_numLock = 0, m_scrollLock = 0, m_option = 0, m_command = 0;
    std::bitset<256> m_down;
    std::optional<xcb_keycode_t> m_grabbingKey; // the key whose press started the active grab
    std::vector<uint16_t> m_grabbedCombinations;
};

// The visible character a keysym types: Latin-1 keysyms are their code points, Unicode ones
// carry it below 0x01000000 (X11/keysymdef.h); space and the rest type nothing to show.
std::optional<QString> keysymLabel(xcb_keysym_t sym)
{
    char32_t character = 0;
    if ((sym > 0x20 && sym < 0x7f) || (sym > 0xa0 && sym <= 0xff))
        character = char32_t(sym);
    else if ((sym & 0xff000000) == 0x01000000)
        character = char32_t(sym & 0x00ffffff);
    if (character == 0)
        return std::nullopt;
    const QString text = QString::fromUcs4(&character, 1).toUpper();
    if (text.isEmpty() || !text.at(0).isPrint() || text.at(0).isSpace())
        return std::nullopt;
    return text;
}

// Z-pixmap pixels of a 24-bit TrueColor window, 32 bits each as servers store them, as RGB.
std::optional<HostImage> rgbOf(X11Connection &x, const xcb_get_image_reply_t &reply, int width, int height)
{
    const xcb_setup_t *setup = xcb_get_setup(x.c);
    int bitsPerPixel = 0, scanlinePad = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == reply.depth) {
            bitsPerPixel = formats.data->bits_per_pixel;
            scanlinePad = formats.data->scanline_pad;
        }
    if (reply.depth != 24 || bitsPerPixel != 32 || scanlinePad != 32)
        return std::nullopt;
    const uint8_t *data = xcb_get_image_data(&reply);
    if (xcb_get_image_data_length(&reply) < width * height * 4)
        return std::nullopt;
    const bool leastSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    HostImage image{width, height, QByteArray(qsizetype(width) * height * 3, Qt::Uninitialized)};
    char *out = image.rgb.data();
    for (int i = 0; i < width * height; ++i, data += 4, out += 3) {
        // 0x00RRGGBB in the server's byte order
        out[0] = char(leastSignificantFirst ? data[2] : data[1]);
        out[1] = char(leastSignificantFirst ? data[1] : data[2]);
        out[2] = char(leastSignificantFirst ? data[0] : data[3]);
    }
    return image;
}

class X11DesktopHost final : public DesktopHost {
public:
    explicit X11DesktopHost(const QString &display) : m_display(display.toLocal8Bit()) {}

    bool isInputTrusted(bool) override
    {
        // X11 asks no one: access means the display answers and accepts a key grab, which
        // is tried on a window of our own that never shows.
        auto x = X11Connection::open(m_display);
        if (!x)
            return false;
        xcb_window_t probe = xcb_generate_id(x->c);
        xcb_create_window(x->c, 0, probe, x->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        xcb_generic_error_t *error = xcb_request_check(
            x->c, xcb_grab_key_checked(x->c, 1, probe, XCB_MOD_MASK_ANY, XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_SYNC));
        bool accepted = error == nullptr;
        std::free(error);
        xcb_destroy_window(x->c, probe);
        xcb_flush(x->c);
        return accepted && !x->broken();
    }

    void openSettings(const QString &) override {} // there is no settings page to grant it

    std::optional<QString> keyLabel(std::uint16_t hostKeyCode) override
    {
        auto x = connection();
        if (!x)
            return std::nullopt;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(x->c);
        if (!symbols)
            return std::nullopt;
        std::optional<QString> label;
        for (int keycode = 8; keycode < 256 && !label; ++keycode) {
            if (HostKeyCodes::fromX11Keycode(std::uint8_t(keycode)) != hostKeyCode)
                continue;
            label = keysymLabel(xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(keycode), 0));
            break;
        }
        xcb_key_symbols_free(symbols);
        return label;
    }

    QString inputAccessExplanation() const override
    {
        return QStringLiteral("Hotkeys need the X display to be reachable and to accept Kestrelyn's key grab on "
                              "the emulator window.");
    }

    std::optional<HostApplication> frontmostApplication() override
    {
        auto x = connection();
        if (!x)
            return std::nullopt;
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&x->ewmh, xcb_ewmh_get_active_window(&x->ewmh, x->screen), &active,
                                              nullptr)
            || active == XCB_NONE)
            return std::nullopt;
        auto pid = x->windowPID(active);
        if (!pid)
            return std::nullopt;
        return HostApplication{*pid, std::nullopt};
    }

    std::optional<HostImage> windowContents(qint64 ownerPID) override
    {
        auto x = connection();
        if (!x)
            return std::nullopt;
        const std::vector<xcb_window_t> windows = x->clientWindows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (x->windowPID(*it) != ownerPID)
                continue;
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x->c, xcb_get_geometry(x->c, *it), nullptr));
            if (!geometry)
                continue;
            Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                x->c, xcb_get_image(x->c, XCB_IMAGE_FORMAT_Z_PIXMAP, *it, 0, 0, geometry->width, geometry->height, ~0U),
                nullptr));
            // Unmapped or off-screen windows have no picture to read.
            if (!image)
                continue;
            return rgbOf(*x, *image, geometry->width, geometry->height);
        }
        return std::nullopt;
    }

    std::optional<QList<HostWindow>> onScreenWindows() override
    {
        auto x = connection();
        if (!x)
            return std::nullopt;
        std::vector<xcb_window_t> windows = x->clientWindows();
        struct Pending {
            xcb_window_t window;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t position;
            xcb_get_property_cookie_t pid, type, state, extents, name;
        };
        std::vector<Pending> pending;
        pending.reserve(windows.size());
        // Front to back, like the window server lists them; every request is sent before any
        // reply is read, so the walk costs one round trip however many windows there are.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            xcb_window_t w = *it;
            pending.push_back({w, xcb_get_window_attributes(x->c, w), xcb_get_geometry(x->c, w),
                               xcb_translate_coordinates(x->c, w, x->root, 0, 0), xcb_ewmh_get_wm_pid(&x->ewmh, w),
                               xcb_ewmh_get_wm_window_type(&x->ewmh, w), xcb_ewmh_get_wm_state(&x->ewmh, w),
                               xcb_ewmh_get_frame_extents(&x->ewmh, w), xcb_ewmh_get_wm_name(&x->ewmh, w)});
        }
        QList<HostWindow> result;
        for (const Pending &p : pending) {
            // Windows that vanish during the walk answer with errors and are left out.
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(x->c, p.attributes, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x->c, p.geometry, nullptr));
            Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(x->c, p.position, nullptr));
            uint32_t pid = 0;
            bool hasPID = xcb_ewmh_get_wm_pid_reply(&x->ewmh, p.pid, &pid, nullptr);
            bool desktop = false, hidden = false;
            int layer = 0;
            xcb_ewmh_get_atoms_reply_t atoms;
            if (xcb_ewmh_get_wm_window_type_reply(&x->ewmh, p.type, &atoms, nullptr)) {
                desktop = hasAtom(atoms, x->ewmh._NET_WM_WINDOW_TYPE_DESKTOP);
                if (hasAtom(atoms, x->ewmh._NET_WM_WINDOW_TYPE_DOCK))
                    layer = 20; // the Dock's level
                xcb_ewmh_get_atoms_reply_wipe(&atoms);
            }
            if (xcb_ewmh_get_wm_state_reply(&x->ewmh, p.state, &atoms, nullptr)) {
                hidden = hasAtom(atoms, x->ewmh._NET_WM_STATE_HIDDEN);
                if (layer == 0 && hasAtom(atoms, x->ewmh._NET_WM_STATE_ABOVE))
                    layer = 3; // floating windows
                xcb_ewmh_get_atoms_reply_wipe(&atoms);
            }
            xcb_ewmh_get_extents_reply_t extents{};
            bool framed = xcb_ewmh_get_frame_extents_reply(&x->ewmh, p.extents, &extents, nullptr);
            xcb_ewmh_get_utf8_strings_reply_t name;
            QString title;
            if (xcb_ewmh_get_wm_name_reply(&x->ewmh, p.name, &name, nullptr)) {
                title = QString::fromUtf8(name.strings, qsizetype(name.strings_len));
                xcb_ewmh_get_utf8_strings_reply_wipe(&name);
            }
            if (!attributes || !geometry || !position || desktop || hidden
                || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            // The client area plus the title bar the window manager draws above it: the shape
            // of a window with a title bar, whose content fills its width.
            double top = framed ? double(extents.top) : 0;
            HostWindow window;
            window.ownerPID = hasPID ? qint64(pid) : 0;
            window.layer = layer;
            window.bounds = {double(position->dst_x), double(position->dst_y) - top, double(geometry->width),
                             double(geometry->height) + top};
            window.title = title;
            result.append(window);
        }
        return result;
    }

    bool isLeftMouseButtonDown() override
    {
        auto pointer = queryPointer();
        return pointer && (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1);
    }

    std::optional<HostPoint> mouseLocation() override
    {
        auto pointer = queryPointer();
        if (!pointer)
            return std::nullopt;
        return HostPoint{double(pointer->root_x), double(pointer->root_y)};
    }

    double uptimeSeconds() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    std::unique_ptr<HostEventTap> createEventTap(qint64 targetPID, HostTapCallback callback) override
    {
        return X11EventTap::create(m_display, targetPID, std::move(callback));
    }

private:
    // One shared connection for queries (xcb is thread-safe), reopened after a failure.
    std::shared_ptr<X11Connection> connection()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_connection || m_connection->broken())
            m_connection = X11Connection::open(m_display);
        return m_connection;
    }

    Reply<xcb_query_pointer_reply_t> queryPointer()
    {
        auto x = connection();
        if (!x)
            return nullptr;
        return Reply<xcb_query_pointer_reply_t>(xcb_query_pointer_reply(x->c, xcb_query_pointer(x->c, x->root), nullptr));
    }

    QByteArray m_display;
    QMutex m_mutex;
    std::shared_ptr<X11Connection> m_connection;
};
}

std::shared_ptr<DesktopHost> makeX11DesktopHost(const QString &display)
{
    return std::make_shared<X11DesktopHost>(display);
}

std::shared_ptr<DesktopHost> DesktopHost::system() { return makeX11DesktopHost(); }

bool DesktopHost::hasScreen()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return true;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}
