#pragma once

// The tokens of the web service action (and the Slack-compatible webhook's
// URL, which is its secret) in the desktop's secret store, through
// QtKeychain, as the SMTP password is kept: never in a file. The program
// holds them in memory once read. Reads and writes are asynchronous; a
// change is written a moment after the last keystroke. Where no secret
// store answers, a token lives for this run only and keptForRunOnly() says
// so (the editor tells the user).

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class WebServiceSecrets : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *Service = "Velmora Sentrova";
    static constexpr int WriteDelayMs = 300;

    // Keychain: the desktop's secret store. Memory: this run only (tests,
    // and runs that must not touch the user's secret store).
    enum class Backend { Keychain, Memory };

    explicit WebServiceSecrets(QObject *parent = nullptr);
    ~WebServiceSecrets() override;

    // Before the first read or write.
    void setBackend(Backend backend) { m_backend = backend; }
    Backend backend() const { return m_backend; }

    // The entry's name in the secret store: "Web service token ID/Dead".
    static QString keyFor(const QString &id, bool alive);

    // Reads the keys not yet known; loaded() once every read has answered.
    void load(const QStringList &keys);
    // Reads not yet answered.
    bool pending() const { return !m_reading.isEmpty(); }

    QString secret(const QString &key) const { return m_values.value(key); }
    // Kept in memory at once and in the secret store a moment later; an
    // empty value removes the entry.
    void setSecret(const QString &key, const QString &value);
    void remove(const QString &key) { setSecret(key, QString()); }
    // Starts the writes that wait for their moment.
    void flushWrites();

    // After the first answer of the secret store: whether it could not be
    // used, so that secrets last for this run only.
    bool keptForRunOnly() const { return m_runOnly; }
    bool answered() const { return m_answered; }
    static QString runOnlyNote();

signals:
    void loaded();
    void availabilityKnown(bool runOnly);

private:
    void read(const QString &key);
    void write(const QString &key, const QString &value);
    void note(bool storeWorked);

    Backend m_backend = Backend::Keychain;
    QHash<QString, QString> m_values;
    QSet<QString> m_reading;
    // Set here while a read was under way: the read's answer is older.
    QSet<QString> m_setLocally;
    QSet<QString> m_dirty;
    QTimer m_writeTimer;
    bool m_runOnly = false;
    bool m_answered = false;
};
