#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QString>

#include <string>

// What the device's display shows, drawn into the emulator's window: the game's current
// screen while its activity is resumed (the sign-in page when that activity is in front,
// else the scene its log names, config/game-scene), black otherwise. The screens come from
// kestrelyn_game_screens, drawn at the window's size.
class GameDisplay {
public:
    GameDisplay(xcb_connection_t *connection, xcb_window_t window, const xcb_screen_t *screen, std::string home);
    ~GameDisplay();
    GameDisplay(const GameDisplay &) = delete;
    GameDisplay &operator=(const GameDisplay &) = delete;

    // The window's content area changed size.
    void resize(int width, int height);
    // Reads what the device shows and draws it when it changed.
    void refresh();
    // Puts the current picture on the window again (after an Expose).
    void repaint();

private:
    struct Shown {
        QString screen; // "" when the game shows nothing
        int width = 0;
        int height = 0;
        bool operator==(const Shown &) const = default;
    };
    Shown current() const;

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    uint8_t m_depth;
    xcb_gcontext_t m_gc;
    std::string m_home;
    int m_width = 0;
    int m_height = 0;
    Shown m_shown;
    QImage m_image;
};
