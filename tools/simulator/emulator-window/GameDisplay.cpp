/*
 * Polls a simulated device's state and draws the matching screen into an xcb window that belongs
 * to the caller. A resize only records the new size; the next refresh compares what should be
 * shown with what was last rendered and renders only on a difference. The picture is kept, so a
 * repaint can send it again without rendering. The connection must outlive the object, because the
 * destructor frees the graphics context through it.
 */
#include "GameDisplay.h"

#include "Device.h"
#include "Files.h"
#include "Game.h"
#include "Screens.h"

#include <algorithm>

GameDisplay::GameDisplay(xcb_connection_t *connection, xcb_window_t window, const xcb_screen_t *screen, std::string home)
    : m_connection(connection), m_window(window), m_depth(screen->root_depth), m_gc(xcb_generate_id(connection)),
      m_home(std::move(home))
{
    xcb_create_gc(connection, m_gc, window, 0, nullptr);
}

GameDisplay::~GameDisplay() { xcb_free_gc(m_connection, m_gc); }

void GameDisplay::resize(int width, int height)
{
    m_width = width;
    m_height = height;
}

GameDisplay::Shown GameDisplay::current() const
{
    const sim::Home home(m_home);
    const sim::Device device(home);
    for (const std::string &package : device.appsWithProcesses()) {
        const sim::GameState state = sim::gameState(device, package);
        // An app in the background has a process but is not resumed, so the first resumed one
        // decides the screen.
        if (!state.pid || !state.resumed)
            continue;
        if (state.activity == sim::signInActivity)
            return {QStringLiteral("sign-in"), m_width, m_height};
        const std::string scene = sim::trimmed(sim::readFile(home.file("config/game-scene")).value_or("lobby"));
        return {QString::fromStdString(scene), m_width, m_height};
    }
    return {QString(), m_width, m_height};
}

void GameDisplay::refresh()
{
    const Shown shown = current();
    // The size is part of the comparison, so a resize alone causes a new rendering.
    if (shown == m_shown || shown.width <= 0 || shown.height <= 0)
        return;
    m_shown = shown;
    if (shown.screen.isEmpty()) {
        m_image = QImage(shown.width, shown.height, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it must be filled.
        m_image.fill(Qt::black);
    } else {
        const bool signIn = shown.screen == QLatin1String("sign-in");
        m_image = gamescreens::renderScreen(gamescreens::simulatedGameScreen(shown.screen, signIn, shown.width, shown.height));
    }
    repaint();
}

void GameDisplay::repaint()
{
    // 32-bit pixels of a 24-bit TrueColor visual, as Xvfb and desktop servers on x86 have them.
    if (m_image.isNull() || m_depth != 24)
        return;
    const QImage image = m_image.convertToFormat(QImage::Format_RGB32);
    const int stride = int(image.bytesPerLine());
    const uint32_t maximum = xcb_get_maximum_request_length(m_connection) * 4;
    // One request cannot exceed the server's limit, so the picture goes out in bands, with 64
    // bytes kept back for the request header. At 800 pixels a row takes 3200 bytes; a limit of
    // 262140 bytes then allows 81 rows, and 450 rows need six requests. The minimum of one row
    // keeps the loop advancing.
    const int rowsPerRequest = std::max(1, int((maximum - 64) / uint32_t(stride)));
    for (int y = 0; y < image.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, image.height() - y);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, uint16_t(image.width()), uint16_t(rows), 0,
                      int16_t(y), 0, m_depth, uint32_t(stride * rows), image.constScanLine(y));
    }
    xcb_flush(m_connection);
}
