#pragma once

#include "alerts/desktopservices.h"
#include "alerts/notifier.h"

#include <QObject>
#include <QString>
#include <QUrl>

struct ca_context;

// The alert actions that reach outside the program, without any window:
// - showMessage: a desktop notification (DesktopNotifier) by the alert
//   style; a box where the style asks for one, and whenever no notification
//   service answers. Without a window the box is a line on standard error
//   ("sentrova: Dead: host Ping error"); a window replaces showBox;
// - playSound: libcanberra plays the file; when it cannot, the sound theme's
//   "bell" event sounds instead (the system's default sound);
// - shellOpen: an executable file, or a name without a slash found in PATH,
//   is started with QProcess::startDetached in its own folder (no shell, no
//   argument parsing); anything else is a document or an address, handed to
//   openDocument (without a window: told on standard error);
// - netSend, deliverNetMessage: "NET SEND recipient text" is delivered
//   with `smbclient -M recipient -N`, the text on its standard input
//   (NetMessage); without smbclient the delivery fails with that reason;
// - reboot: systemd-logind's Reboot over D-Bus, `systemctl reboot` when
//   that is refused.
class DesktopActions : public QObject, public DesktopServices
{
    Q_OBJECT
public:
    explicit DesktopActions(QObject *parent = nullptr);
    ~DesktopActions() override;

    void showMessage(const QString &caption, const QString &text, const QString &key = QString(),
                     AlertStyle style = AlertStyle::Box) override;
    // The box says the time of the outcome below the alert text; the
    // notification also its cause, between the two.
    void showAlert(const AlertMessage &message) override;
    static QString boxText(const AlertMessage &message);
    static QString notificationText(const AlertMessage &message);
    void playSound(const QString &file) override;
    void shellOpen(const QString &item) override;
    void netSend(const QString &commandLine) override;
    void deliverNetMessage(const QString &commandLine, std::function<void(const QString &)> done) override;
    void reboot() override;

    // The parts of a "NET SEND recipient text" line: the recipient is the
    // word after "NET SEND ", the text everything after the blank that ends
    // it. False for a line that does not start with "NET SEND " (letter case
    // ignored) or names no recipient.
    static bool parseNetSend(const QString &commandLine, QString *recipient, QString *text);
    // How shellOpen treats an item: true when it is started as a program.
    static bool isProgram(const QString &item);
    // The program shellOpen starts for an item, or empty when the item is not
    // a program: an executable file as named, or a name without a slash
    // found in PATH.
    static QString programPath(const QString &item);

    DesktopNotifier &notifier() { return m_notifier; }

protected:
    // The box of one message; `key` names one object's one side, whose newer
    // text replaces the older. Here: one line on standard error.
    virtual void showBox(const QString &caption, const QString &text, const QString &key);
    // A document or an address that is not a program. Here: one line on
    // standard error, since there is no desktop to open it on.
    virtual void openDocument(const QUrl &url);

private:
    void show(const QString &caption, const QString &boxText, const QString &notificationText, const QString &key,
              AlertStyle style);
    ca_context *context();

    ca_context *m_ca = nullptr;
    bool m_caFailed = false;
    DesktopNotifier m_notifier;
};
