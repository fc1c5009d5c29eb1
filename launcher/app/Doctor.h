#pragma once

#include <QTextStream>

class HostFacts;

// `Kestrelyn --doctor`: a report for users and support of what the launcher sees.
// Returns the process exit code: 0 when every check passes, 1 otherwise.
int runDoctor(QTextStream &out, const HostFacts &host);
