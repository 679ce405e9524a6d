#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (logout, shutdown, `systemctl stop`), SIGINT (Ctrl+C) and SIGHUP
// end the program as a normal exit. The handler itself only writes a byte to
// a pipe (the one thing a signal handler may safely do); the event loop reads
// it and emits quitRequested, so the ending runs like any other command.
//
// Made first, before anything is read: a signal that arrives while a store or
// the project is still being read is held in the pipe and handled by the
// first event loop that runs (the wait for the stores included), never lost
// and never fatal. Works with a QCoreApplication as well as a QApplication.
class SignalHandler : public QObject
{
    Q_OBJECT
public:
    explicit SignalHandler(QObject *parent = nullptr);
    ~SignalHandler() override;
    SignalHandler(const SignalHandler &) = delete;
    SignalHandler &operator=(const SignalHandler &) = delete;

    // False when the pipe could not be made; the signals then keep their
    // default action (the program ends at once, without writing its stores).
    bool isInstalled() const { return m_notifier != nullptr; }
    // Signals received so far (and handled or waiting in the pipe).
    int received() const { return m_received; }

signals:
    // Once per signal, from the event loop; sig is SIGTERM, SIGINT or SIGHUP.
    void quitRequested(int sig);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    int m_received = 0;
};
