#pragma once

#include "DesktopHost.h"
#include "FPSOverlayPanel.h"
#include "FPSOverlaySession.h"

#include <QObject>

#include <memory>

// Shows the game's frame rate at the emulator window's top-right corner while the emulator is
// the active application. Main thread.
class FPSOverlayService : public QObject {
public:
    explicit FPSOverlayService(std::shared_ptr<DesktopHost> host = nullptr, QObject *parent = nullptr);
    ~FPSOverlayService() override;

    void start(qint32 targetPID, const QString &adb, const QString &packageName);
    // Harmless when idle.
    void stop();

    FPSOverlayPanel &panel() { return m_panel; }

private:
    void apply(quint64 generation, const FPSOverlayUpdate &update);
    void hide();

    std::shared_ptr<DesktopHost> m_host;
    FPSOverlayPanel m_panel;
    std::unique_ptr<FPSOverlaySession> m_session;
    quint64 m_generation = 0; // which session's updates are shown
};
