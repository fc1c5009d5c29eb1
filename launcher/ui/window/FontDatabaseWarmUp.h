#pragma once

#include <thread>

namespace kestrelyn::ui {

// Reads the system's font list on a thread of its own while the window's model and views
// are made on the main thread. The first text laid out would otherwise wait for it there
// (fontconfig parses its whole configuration). Made after the application object and
// destroyed before it; the destructor waits for the thread.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    ~FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp &) = delete;
    FontDatabaseWarmUp &operator=(const FontDatabaseWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace kestrelyn::ui
