#include "Doctor.h"
#include "HostFacts.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrelyn"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments != QStringList{QStringLiteral("--doctor")}) {
        QTextStream(stderr) << "usage: Kestrelyn [--doctor]\n";
        return 2;
    }
    // Until the window exists, starting the launcher runs the diagnostic report.
    QTextStream out(stdout);
    const SystemHostFacts host;
    return runDoctor(out, host);
}
