#pragma once

#include "alerts/webservice.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AlertDeliveries;
class WebServiceQueue;
class WebServiceSecrets;
class WebServiceSender;
class WebServiceStore;

// The "Send to a web service" action as a whole: the settings of every
// profile (WebServiceStore), their tokens (WebServiceSecrets), the queue of
// alerts on their way (WebServiceQueue) and the HTTP sender under it. The
// dispatcher owns one; the profile editor edits its settings and sends test
// messages through it. Problems of its two files are shown with the other
// stores of the deliveries (failureText), so they reach the status bar and
// the tray.
class WebServices : public QObject
{
    Q_OBJECT
public:
    // The deliveries are borrowed and must outlive this object; `fill`
    // fills the webhook body's placeholders as the mail text's are filled.
    WebServices(AlertDeliveries &deliveries, PlaceholderFill fill, QObject *parent = nullptr);
    ~WebServices() override;

    // Reads the settings (WebServiceStore::FileName) and the waiting alerts
    // (WebServiceQueue::FileName) of the folder, then the tokens of the
    // secret store; both files are kept up to date from now on. False when a
    // file could not be read whole (the deliveries say why).
    bool open(const QString &folder);

    WebServiceStore &store() { return *m_store; }
    WebServiceSecrets &secrets() { return *m_secrets; }
    WebServiceSender &sender() { return *m_sender; }
    WebServiceQueue &queue() { return *m_queue; }
    const PlaceholderFill &fill() const { return m_fill; }

    // The dispatcher's action: queues the alert when the profile's side has
    // the action switched on. False when it has not.
    bool dispatch(const QString &profile, const WebServiceAlert &alert);

    // "Send test": a message with sample values, sent now with the settings
    // and secret given (as they stand in the editor), not queued and not
    // recorded. `done` gets the outcome; a settings problem comes as a
    // failure for good without any request.
    void sendTest(const WebServiceSettings &settings, const QString &secret, bool alive,
                  std::function<void(const WebServiceOutcome &)> done);
    static WebServiceAlert testAlert(bool alive, const QDateTime &when);

    // The profile was deleted: its settings and tokens go.
    void removeProfile(const QString &profile);
    void renameProfile(const QString &from, const QString &to);

private:
    AlertDeliveries &m_deliveries;
    PlaceholderFill m_fill;
    std::unique_ptr<WebServiceSecrets> m_secrets;
    std::unique_ptr<WebServiceSender> m_sender;
    std::unique_ptr<WebServiceStore> m_store;
    std::unique_ptr<WebServiceQueue> m_queue;
};
