#pragma once

#include "alerts/webservice.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class WebServiceFile;

// The web service action's settings of every profile that has them, beside
// "profile.dat" (whose records have no room for them and keep their bytes):
// "webservices.json" in the data folder. Profiles are found by name as the
// profile list finds them (the whole name, letter case ignored). Each
// profile's entry has an id of its own, which names its tokens in the secret
// store, so that a rename carries the entry and its tokens alike; deleting
// the profile removes both.
//
// The file:
//   {"version": 1, "profiles": [{"profile": "Ops", "id": "...",
//     "dead": {"enabled": true, "service": "ntfy", "server": "...", ...},
//     "alive": {...}}]}
// Fields this version does not know are kept as they are.
class WebServiceStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *FileName = "webservices.json";
    // A change reaches the file this long after the last one.
    static constexpr int SaveDelayMs = 500;

    explicit WebServiceStore(QObject *parent = nullptr);
    ~WebServiceStore() override;

    // Reads the file and keeps it up to date from now on. Settings made
    // before are kept over those of the file. False when the file could not
    // be read whole (problem() says so, and the file is kept as NAME.bak
    // before it is replaced).
    bool open(const QString &path);
    // Writes now what changed (at the end).
    void save();
    QString problem() const;

    // The settings of a profile's side; disabled defaults when it has none.
    WebServiceSettings settings(const QString &profile, bool alive) const;
    bool enabled(const QString &profile, bool alive) const { return settings(profile, alive).enabled; }
    void setSettings(const QString &profile, bool alive, const WebServiceSettings &settings);
    // The name of the side's secret in the secret store; with `create`, the
    // profile gets an entry when it has none (empty otherwise).
    QString secretKey(const QString &profile, bool alive, bool create = false);
    QString secretKey(const QString &profile, bool alive) const;
    // Every secret name of every entry (for reading them at start).
    QStringList secretKeys() const;

    // The profile was renamed: its entry follows. Nothing when it has none.
    void renameProfile(const QString &from, const QString &to);
    // The profile was deleted (or made new under an old name): its entry
    // goes, and the names of its secrets are returned for removal.
    QStringList removeProfile(const QString &profile);
    QStringList profiles() const;

    QByteArray serialize() const;

signals:
    void changed();
    void problemChanged(const QString &problem);

private:
    struct Entry {
        QString profile;
        QString id;
        WebServiceSettings dead, alive;
        // As read, so that unknown fields stay.
        QJsonObject raw, rawDead, rawAlive;
    };
    int indexOf(const QString &profile) const;
    void markChanged();

    QList<Entry> m_entries;
    QJsonObject m_rawRoot;
    std::unique_ptr<WebServiceFile> m_file;
};
