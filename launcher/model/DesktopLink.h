#pragma once

#include <QUrl>

// Opens `url` with the desktop's handler (the browser for web pages). The handler needs a GUI
// application; without one (the command line) nothing opens and the answer is false.
bool openWithDesktop(const QUrl &url);
