/*
 * Runs at most one frame-rate session and shows, moves or hides the badge as its updates arrive.
 * Each update passes through deliverTo to apply, which drops those of an ended session by
 * comparing generation numbers.
 */
#include "FPSOverlayService.h"

#include "WorkQueue.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

FPSOverlayService::FPSOverlayService(std::shared_ptr<DesktopHost> host, QObject *parent)
    : QObject(parent)
    , m_host(host ? std::move(host) : DesktopHost::system())
{
}

FPSOverlayService::~FPSOverlayService()
{
    stop();
}

void FPSOverlayService::start(qint32 targetPID, const QString &adb, const QString &packageName)
{
    stop();
    // On a new service stop() makes this 1 and the start 2; a later stop makes it 3, so a late
    // update still carrying 2 is ignored.
    const quint64 generation = ++m_generation;
    QPointer<FPSOverlayService> self(this);
    m_session = std::make_unique<FPSOverlaySession>(
        FPSOverlayConfiguration{packageName, targetPID, adb}, m_host,
        [self, generation](const FPSOverlayUpdate &update) {
            // The update is copied into the inner call, and self is checked there because the
            // service may be gone by then.
            deliverTo(self.data(), [self, generation, update] {
                if (self)
                    self->apply(generation, update);
            });
        });
    m_session->start();
}

void FPSOverlayService::stop()
{
    ++m_generation;
    if (m_session) {
        m_session->stop();
        m_session.reset();
    }
    hide();
}

void FPSOverlayService::hide()
{
    if (m_panel.isVisible())
        m_panel.hide();
}

void FPSOverlayService::apply(quint64 generation, const FPSOverlayUpdate &update)
{
    if (!m_session || generation != m_generation || m_session->isStopped())
        return;
    if (!update.emulatorWindow) {
        hide();
        return;
    }
    const auto front = m_host->frontmostApplication();
    if (!front || front->pid != m_session->configuration().targetPID) {
        hide();
        return;
    }
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << screen->geometry();
    const HostRect &window = *update.emulatorWindow;
    const auto origin = fpsBadgeOrigin(QRectF(window.x, window.y, window.width, window.height), screens);
    if (!origin) {
        hide();
        return;
    }
    // Text and position are set before showing, so the badge does not appear with stale ones.
    m_panel.setFPS(update.fps);
    m_panel.setPosition(*origin);
    if (!m_panel.isVisible())
        m_panel.show(); // a tool window that takes no focus: the game stays active
}
