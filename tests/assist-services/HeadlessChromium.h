#pragma once

#include "ChildProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real headless Chromium with its DevTools endpoint on a loopback port of its choosing,
// showing one page. Stopped (with its whole process group) when destroyed.
class HeadlessChromium {
public:
    // Starts Chromium on `pageFile`; throws std::runtime_error when the endpoint does not
    // appear within 30 seconds.
    explicit HeadlessChromium(const QString &pageFile);
    ~HeadlessChromium();

    quint16 port() const { return m_port; }
    pid_t pid() const { return m_process.pid(); }

    // Writes the game's sign-in page (whose two field wrappers run an entry animation that
    // never finishes) into `folder` and returns the file's path.
    static QString writeSignInPage(const QString &folder);

private:
    QTemporaryDir m_profile;
    ChildProcess m_process;
    quint16 m_port = 0;
};
