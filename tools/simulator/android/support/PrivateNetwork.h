#pragma once

#include <QList>
#include <QString>

// Moves the calling thread (and every process it starts from then on) into a network
// namespace of its own with only the loopback interface, up. The real adb and the
// simulated emulator use fixed ports (5038, 5582, 5583); in a namespace of its own a test
// has them to itself while other suites run beside it. Needs root, as the tests run.
// Throws SystemError when the namespace cannot be made.
void enterPrivateNetwork();

// Every process in the caller's network namespace but the caller; none in the machine's own.
QList<qint64> processesInThisNetwork();

// Debian's adb (the real Android Debug Bridge client and server).
QString realAdbExecutable();

// Ends every adb server (Debian's, or a copy of it in an SDK) running in the caller's
// network namespace: `adb kill-server` first, then a kill of any left. Returns how many had to be killed.
int endAdbServersInThisNetwork(const QString &serverPort);
