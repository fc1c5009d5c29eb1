#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM delivered as a Qt signal on the main thread (through a self-pipe),
// so a foreground command can wind down cleanly instead of dying mid-step.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    int count() const { return m_count; }

signals:
    void received(int signal);

private:
    void drain();
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_count = 0;
};
