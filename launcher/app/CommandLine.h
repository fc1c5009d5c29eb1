#pragma once

#include <QStringList>
#include <QTextStream>

// `Kestrelyn <command> ...`: the launcher's flows on the same model as the window, for
// scripts and end-to-end checks. Runs inside an existing QCoreApplication (a QGuiApplication
// when commandShowsWindows) and returns
// the exit status: 0 success, 1 failure (details on standard error), 2 usage error.
int runCommandLine(const QStringList &arguments);

// Whether the words name a command of the command line (rather than the window).
bool isCommandLine(const QStringList &arguments);

// Whether the command shows a window of its own, and so runs inside a QGuiApplication: `play`
// puts the frame-rate badge over the emulator's window wherever there is a screen for it.
bool commandShowsWindows(const QStringList &arguments);

QString commandLineUsage();
