/*
 * Starts Chromium for a test and learns which DevTools port it took. The constructor returns only
 * once that port is known, so port() on a finished object is never 0; otherwise it throws. The
 * destructor first asks the process to end and kills it after five seconds. The profile folder
 * ties the steps together: it is passed to Chromium and then polled for the port file.
 */
#include "HeadlessChromium.h"

#include "SignInPage.h"
#include "TestSupport.h"

#include <QFile>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <stdexcept>

HeadlessChromium::HeadlessChromium(const QString &pageFile)
{
    // Port 0 lets Chromium pick a free port, and a profile folder per object keeps the port files
    // of parallel instances apart.
    ProcessSpec invocation = ProcessSpec::command(
        QStringLiteral("/usr/bin/chromium"),
        {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
         QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--user-data-dir=") + m_profile.path(),
         QUrl::fromLocalFile(pageFile).toString()});
    invocation.standardOutput = ChildOutput::null();
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;
    invocation.newProcessGroup = true;
    m_process.start(invocation);

    // Chromium writes the chosen port as the first line of DevToolsActivePort.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const uint port = file.readLine().trimmed().toUInt(&ok);
            // An empty or unreadable first line only means another poll.
            if (ok && port > 0 && port < 65536) {
                m_port = quint16(port);
                return;
            }
        }
        // A process that has ended will not write the file, so the rest of the 30 seconds is not
        // waited out.
        if (!m_process.isRunning())
            break;
        QThread::msleep(50);
    }
    // A constructor that throws gets no destructor call, so the process is ended here.
    m_process.kill();
    throw std::runtime_error("Chromium did not open its DevTools endpoint");
}

HeadlessChromium::~HeadlessChromium()
{
    if (m_process.isRunning()) {
        m_process.signal(SIGTERM);
        if (!m_process.waitFor(std::chrono::seconds(5)))
            m_process.kill();
    }
}

QString HeadlessChromium::writeSignInPage(const QString &folder)
{
    const QString page = folder + QStringLiteral("/sign-in.html");
    testsupport::writeFile(page, QByteArray(sim::signInPage.data(), qsizetype(sim::signInPage.size())));
    return page;
}
