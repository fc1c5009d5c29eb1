/*
 * Runs a private X server with a window manager for tests and drives windows on it. The XSession
 * constructor walks through display numbers until an Xvfb announces itself, starts openbox on it,
 * and keeps the display name only once a probe window gets framed, so a non-empty name is what
 * "ready" means. Queries and activation each open a short xcb connection of their own and read the
 * properties the window manager publishes. EmulatorWindow starts a recording child on that display
 * and finds its window by process id. Nearly everything asynchronous is polled through one
 * deadline loop.
 */
#include "XSession.h"

#include "TestSupport.h"
#include "X11DesktopHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <vector>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
// The window manager is up once the root window names its check window.
bool windowManagerRunning(const QString &display)
{
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool running = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        // The 1 asks only for an existing atom, so a server where no client has used this name yet
        // answers XCB_NONE instead of creating it. The length leaves out the terminating NUL.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (atom && atom->atom != XCB_NONE) {
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // The length is in bytes: 4 is exactly one 32-bit window id. A missing property gives
            // 0.
            running = property && xcb_get_property_value_length(property) == 4;
            free(property);
        }
        free(atom);
    }
    // xcb_connect returns an object even when connecting failed, so it is released on both paths.
    xcb_disconnect(c);
    return running;
}

// Unlike the lookup above, this creates the atom when it is missing. XCB_NONE therefore means that
// the request itself failed.
xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

// Reads a property as 32-bit values. The result is empty when the property is absent, has another
// type, or the request fails, so callers need no separate error check. At most 4096 values are
// read. Four frame extents arrive as 16 bytes and become 16 / 4 = 4 entries.
std::vector<uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    auto *reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        auto *data = static_cast<uint32_t *>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

// Tests the condition before the clock, so it runs at least once even with a zero timeout. The
// deadline is looked at only after a failed test, so a slow condition can hold the call past it.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Whether the window manager frames new windows yet: a probe window it has taken in carries
// _NET_FRAME_EXTENTS. A map request that arrives while it is still taking over the screen can
// be lost, so each attempt maps a new probe.
bool windowManagerFramesWindows(const QString &display, std::chrono::milliseconds timeout)
{
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool framed = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t extents = intern(c, "_NET_FRAME_EXTENTS");
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The deadline is checked between probes only, so the last one may run up to about two
        // seconds over. With 30 seconds there is time for roughly fifteen probes.
        while (!framed && std::chrono::steady_clock::now() < end) {
            const xcb_window_t probe = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 20, 20, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_map_window(c, probe);
            xcb_flush(c);
            framed = waitFor([&] { return cardinals(c, probe, extents, XCB_ATOM_CARDINAL).size() == 4; },
                             std::chrono::seconds(2));
            // Each probe is removed before the next is mapped, so none stays among the windows
            // that tests look up.
            xcb_destroy_window(c, probe);
            xcb_flush(c);
        }
    }
    xcb_disconnect(c);
    return framed;
}

bool displayAnswers(const QString &display)
{
    // Connecting includes the X setup handshake, so a connection without an error means the server
    // already serves clients.
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool answers = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    return answers;
}

// A display number nobody uses: no lock file, no socket in the folder and none in the abstract
// namespace, which other containers on this machine may share.
bool displayLooksFree(int number)
{
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) || QFile::exists(socket))
        return false;
    // The kernel lists abstract sockets with a leading "@". Matching from that sign to the end of
    // the line compares the whole name: a search for X57 matches neither X157 nor X571.
    const QByteArray sockets = testsupport::readFile(QStringLiteral("/proc/net/unix"));
    for (const QByteArray &line : sockets.split('\n'))
        if (line.endsWith("@" + socket.toLatin1()))
            return false;
    return true;
}
}

XSession::XSession(const QString &screenSize)
{
    QString display;
    // Tries 57 to 119 and stops at the first server that listens. A number that looks free can
    // still be taken before Xvfb claims it, which is why a failed start moves on to the next one.
    for (int number = 57; number < 120 && display.isEmpty(); ++number) {
        if (!displayLooksFree(number))
            continue;
        // Xvfb writes the display number to the file we give it as standard output once it listens.
        QTemporaryFile ready(QDir::tempPath() + QStringLiteral("/kestrelyn-xvfb-XXXXXX"));
        // Returning early leaves m_display empty, so ready() reports false.
        if (!ready.open())
            return;
        // A separate write-only descriptor for the child's output; the QTemporaryFile keeps the
        // file in place while it is polled. Close-on-exec keeps this descriptor number from
        // leaking into started programs, and the launcher's copy is closed after the start.
        int fd = ::open(QFile::encodeName(ready.fileName()).constData(), O_WRONLY | O_CLOEXEC);
        ProcessSpec server = ProcessSpec::command(
            QStringLiteral("/usr/bin/Xvfb"),
            {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), screenSize + QStringLiteral("x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             // Probing connections must not make it reset when they are the last to leave.
             QStringLiteral("-noreset")});
        server.standardOutput = ChildOutput::toFd(fd);
        server.standardError = ChildOutput::null();
        m_server = std::make_unique<ChildProcess>();
        m_server->start(server);
        ::close(fd);
        bool listening = false;
        waitFor([&] {
            // The final newline shows that the number was written completely. The wait also ends
            // as soon as the server exits, so a taken number does not cost the full 20 seconds.
            listening = testsupport::readFile(ready.fileName()).endsWith('\n');
            return listening || !m_server->isRunning();
        }, std::chrono::seconds(20));
        if (listening)
            display = QStringLiteral(":%1").arg(number);
        else
            m_server.reset(); // taken meanwhile, or it failed: try the next number
    }
    if (display.isEmpty())
        return;
    // The server announces its number a moment before it takes connections.
    waitFor([&] { return displayAnswers(display); }, std::chrono::seconds(20));
    // openbox gives up when it cannot connect at once; a later start succeeds.
    for (int attempt = 0; attempt < 5 && m_display.isEmpty(); ++attempt) {
        ProcessSpec manager = ProcessSpec::command(QStringLiteral("/usr/bin/openbox"), {});
        manager.environment = QMap<QString, QString>{{QStringLiteral("DISPLAY"), display}};
        manager.standardOutput = ChildOutput::null();
        manager.standardError = ChildOutput::null();
        m_windowManager = std::make_unique<ChildProcess>();
        m_windowManager->start(manager);
        bool running = false;
        waitFor([&] {
            running = windowManagerRunning(display);
            return running || !m_windowManager->isRunning();
        }, std::chrono::seconds(20));
        // Setting the name ends the retry loop. If all five attempts fail it stays empty and the
        // session is not ready.
        if (running)
            m_display = display;
    }
    // openbox names its check window before it has finished taking over the screen; windows
    // mapped in that moment may stay unmanaged. Ready is when it frames a window.
    if (!m_display.isEmpty() && !windowManagerFramesWindows(m_display, std::chrono::seconds(30)))
        m_display.clear();
}

XSession::~XSession()
{
    // The window manager goes first, while its display still exists, then the server. Either
    // pointer may be null after a start that failed. Each process gets five seconds to exit before
    // it is killed.
    for (auto *process : {m_windowManager.get(), m_server.get()}) {
        if (process && process->isRunning()) {
            process->signal(SIGTERM);
            if (!process->waitFor(std::chrono::seconds(5)))
                process->kill();
        }
    }
}

// Blocks until xdotool exits. A failure is recorded without ending the test, so the caller carries
// on after it.
void XSession::xdotool(const QStringList &arguments) const
{
    ProcessSpec invocation = ProcessSpec::command(QStringLiteral("/usr/bin/xdotool"), arguments);
    invocation.environment = environment();
    ChildProcess process;
    process.start(invocation);
    ExitStatus status = process.wait();
    EXPECT_TRUE(status.succeeded()) << "xdotool " << arguments.join(' ').toStdString();
}

uint32_t XSession::windowOfPID(qint64 pid) const
{
    xcb_connection_t *c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    uint32_t found = XCB_NONE;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_atom_t pidAtom = intern(c, "_NET_WM_PID");
        // Only windows in the window manager's client list are considered. One without a pid
        // property yields an empty vector and cannot match; if several carry the same pid, the
        // last in the list wins.
        for (uint32_t window : cardinals(c, root, intern(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
            if (cardinals(c, window, pidAtom, XCB_ATOM_CARDINAL) == std::vector<uint32_t>{uint32_t(pid)})
                found = window;
    }
    xcb_disconnect(c);
    return found;
}

uint32_t XSession::activeWindow() const
{
    xcb_connection_t *c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    uint32_t active = XCB_NONE;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto values = cardinals(c, root, intern(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (!values.empty())
            active = values[0];
    }
    xcb_disconnect(c);
    return active;
}

void XSession::activate(uint32_t window) const
{
    // What a pager sends: the window manager raises and focuses the window.
    xcb_connection_t *c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = intern(c, "_NET_ACTIVE_WINDOW");
        // 2 marks the request as coming from a pager, that is, from direct user action, rather
        // than from an ordinary application, whose requests a window manager may refuse.
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root window with the substructure masks because the window manager listens
        // there; the target window is named inside the message.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        // The event waits in xcb's output buffer until flushed, and disconnecting does not send
        // it.
        xcb_flush(c);
    }
    xcb_disconnect(c);
    waitFor([&] { return activeWindow() == window; }, std::chrono::seconds(10));
}

QString emulatorWindowExecutable()
{
    return testsupport::buildDir() + QStringLiteral("/tools/simulator/emulator-window/emulator-window");
}

// With a pid given, the window announces that process instead of its own. For 4242 the child gets
// "--pid 4242" and pid() returns 4242, while processID() stays the child's real id, the one that
// is signalled at the end. The session is held by reference and must outlive this object.
EmulatorWindow::EmulatorWindow(const XSession &session, const QString &recordFile, qint64 pid,
                               const QStringList &extraArguments)
    : m_session(session), m_recordFile(recordFile)
{
    QStringList arguments{QStringLiteral("--record"), recordFile};
    if (pid)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    arguments << extraArguments;
    ProcessSpec invocation = ProcessSpec::command(emulatorWindowExecutable(), arguments);
    invocation.environment = session.environment();
    m_process = std::make_unique<ChildProcess>();
    m_process->start(invocation);
    m_pid = pid ? pid : m_process->pid();
}

EmulatorWindow::~EmulatorWindow()
{
    if (m_process->isRunning()) {
        m_process->signal(SIGTERM);
        if (!m_process->waitFor(std::chrono::seconds(5)))
            m_process->kill();
    }
}

// Reads the file anew on each call, so later calls see more lines. Skipping empty parts drops the
// piece after the last newline: "mapped\npress 40 4\n" gives two entries.
QStringList EmulatorWindow::recorded() const
{
    QString text = QString::fromUtf8(testsupport::readFile(m_recordFile));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void EmulatorWindow::activate() const
{
    uint32_t window = XCB_NONE;
    // A mapped window may not be in the client list yet, so the lookup is repeated; the assignment
    // inside the condition keeps the id it finds.
    waitFor([&] { return (window = m_session.windowOfPID(m_pid)) != XCB_NONE; }, std::chrono::seconds(10));
    m_session.activate(window);
}

bool EmulatorWindow::waitUntilActive(std::chrono::milliseconds timeout) const
{
    // Looks for a line that is exactly "mapped". The timeout covers this wait only; activation
    // afterwards has its own limits.
    if (!waitFor([&] { return recorded().contains(QStringLiteral("mapped")); }, timeout))
        return false;
    activate();
    return true;
}

CpuBurner::CpuBurner(int count)
{
    for (int i = 0; i < count; ++i) {
        // The loop uses shell built-ins only, so each shell spins by itself without starting
        // further processes.
        ProcessSpec spin = ProcessSpec::command(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        spin.standardOutput = ChildOutput::null();
        spin.standardError = ChildOutput::null();
        m_children.push_back(std::make_unique<ChildProcess>());
        m_children.back()->start(spin);
    }
}

// The loops never end by themselves and have nothing to save, so they are killed without a grace
// period.
CpuBurner::~CpuBurner()
{
    for (auto &child : m_children)
        child->kill();
}

QStringList recordedPresses(const QStringList &recorded, bool withState)
{
    QStringList presses;
    // Order and repeats are kept, so a key pressed twice appears twice.
    for (const QString &line : recorded)
        if (line.startsWith(QStringLiteral("press ")))
            presses << (withState ? line : line.section(QLatin1Char(' '), 0, 1));
    return presses;
}

void X11DesktopTest::SetUp()
{
    // A failed assertion here keeps the test body from running, and the host is never made for an
    // empty display name.
    ASSERT_TRUE(session->ready()) << "Xvfb with openbox did not start";
    ASSERT_TRUE(dir.isValid());
    host = makeX11DesktopHost(session->display());
}

void restartForQtsXcbPlugin(char **argv)
{
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    // This test also prevents an endless restart: the new process inherits the changed options, no
    // longer finds the setting and returns at once.
    if (!sanitizer.contains("strict_string_checks=1"))
        return;
    qputenv("ASAN_OPTIONS", QByteArray(sanitizer).replace("strict_string_checks=1", "strict_string_checks=0"));
    ::execv("/proc/self/exe", argv);
    // Reached only when execv fails, since on success it does not return. _Exit then leaves
    // without running exit handlers or static destructors.
    std::perror("execv /proc/self/exe");
    std::_Exit(127);
}
