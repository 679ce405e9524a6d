/*
 * Keeps each profile's web service settings as entries in one JSON file. open() reads it once, and
 * WebServiceFile is given serialize() as the source of the bytes it writes after markChanged()
 * reports a change. Entries are matched by the whole profile name with letter case ignored. Each
 * entry carries a generated id from which the secret names of both sides are made, so a rename
 * changes only the name. Fields read from the file are kept in raw objects and written back around
 * the current settings, and settings made before open() stay ahead of those in the file.
 */
#include "alerts/webservicestore.h"

#include "alerts/webservicefile.h"
#include "alerts/webservicesecrets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace
{

// serialize() writes the larger of this and the version read, so a file written by a later version
// keeps its number.
constexpr int FileVersion = 1;

// The side's object for the file: the fields of this version over those
// read, which may hold fields of a later version.
QJsonObject sideJson(const QJsonObject &raw, const WebServiceSettings &s)
{
    // Starts from the side as read and drops every key this version writes, so a listed key that
    // s.toJson() leaves out is not carried over from the file; any other key passes through
    // unchanged.
    QJsonObject out = raw;
    for (const char *key : {"enabled", "service", "server", "topic", "room", "url", "method", "headers", "body"})
        out.remove(QLatin1String(key));
    // The current settings overwrite the raw value of every key they produce.
    const QJsonObject mine = s.toJson();
    for (auto it = mine.begin(); it != mine.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace

WebServiceStore::WebServiceStore(QObject *parent)
    : QObject(parent), m_file(std::make_unique<WebServiceFile>([this] { return serialize(); }, SaveDelayMs))
{
    connect(m_file.get(), &WebServiceFile::problemChanged, this, &WebServiceStore::problemChanged);
}

WebServiceStore::~WebServiceStore()
{
    // Writes any change still held back by the save delay before the store goes away.
    save();
}

bool WebServiceStore::open(const QString &path)
{
    QJsonObject root;
    bool ok = m_file->open(path, &root);
    // Keeps the unknown top-level keys; "profiles" is rebuilt from the entries by serialize().
    m_rawRoot = root;
    m_rawRoot.remove(QStringLiteral("profiles"));
    QList<Entry> loaded;
    // A non-empty root without a "profiles" array counts as damaged; an empty root, as when
    // nothing was read, does not.
    bool damaged = !root.isEmpty() && !root.value(QStringLiteral("profiles")).isArray();
    for (const QJsonValue &v : root.value(QStringLiteral("profiles")).toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.profile = o.value(QStringLiteral("profile")).toString();
        e.id = o.value(QStringLiteral("id")).toString();
        bool sidesOk = true;
        // A side missing from the object keeps default settings and an empty raw object, and
        // counts as good.
        for (bool alive : {false, true}) {
            const QString key = alive ? QStringLiteral("alive") : QStringLiteral("dead");
            if (!o.contains(key))
                continue;
            // fromJson reports through good whether the side was read whole; what it returns is
            // kept either way.
            bool good = false;
            const QJsonObject side = o.value(key).toObject();
            (alive ? e.alive : e.dead) = WebServiceSettings::fromJson(side, &good);
            (alive ? e.rawAlive : e.rawDead) = side;
            sidesOk = sidesOk && good;
        }
        // Duplicates are checked only against entries already loaded from the file, so the first
        // "Ops" wins over a later "ops".
        bool seen = false;
        for (const Entry &l : loaded)
            seen = seen || l.profile.compare(e.profile, Qt::CaseInsensitive) == 0;
        // An entry without a name or id, or with a duplicate name, is dropped; one with a bad side
        // is still loaded with what fromJson gave. Both cases mark the file damaged.
        if (e.profile.isEmpty() || e.id.isEmpty() || !sidesOk || seen) {
            damaged = true;
            if (e.profile.isEmpty() || e.id.isEmpty() || seen)
                continue;
        }
        e.raw = o;
        // m_entries holds only the settings made in this run before open(); a profile already
        // there keeps that entry, and the file's entry, id included, is discarded.
        if (indexOf(e.profile) < 0)
            loaded.append(e);
    }
    // Only a successful read is marked damaged, so a failed read keeps its own problem; ok is
    // false either way.
    if (damaged && ok) {
        m_file->markDamaged(QStringLiteral("an entry in it is damaged"));
        ok = false;
    }
    // Settings made in this run before the file was read come after those
    // of the file.
    m_entries = loaded + m_entries;
    emit changed();
    return ok;
}

void WebServiceStore::save()
{
    m_file->flush();
}

QString WebServiceStore::problem() const
{
    return m_file->problem();
}

int WebServiceStore::indexOf(const QString &profile) const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].profile.compare(profile, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

WebServiceSettings WebServiceStore::settings(const QString &profile, bool alive) const
{
    const int i = indexOf(profile);
    // An empty name always gets defaults, whatever indexOf finds.
    if (i < 0 || profile.isEmpty())
        return WebServiceSettings();
    return alive ? m_entries[i].alive : m_entries[i].dead;
}

void WebServiceStore::setSettings(const QString &profile, bool alive, const WebServiceSettings &s)
{
    if (profile.isEmpty())
        return;
    int i = indexOf(profile);
    if (i < 0) {
        // Default settings for an unknown profile create nothing. Otherwise secretKey(create) adds
        // the entry with a fresh id and marks it changed, and the index is looked up again.
        if (s == WebServiceSettings())
            return; // nothing to keep for a profile that never had any
        secretKey(profile, alive, true);
        i = indexOf(profile);
    }
    WebServiceSettings &slot = alive ? m_entries[i].alive : m_entries[i].dead;
    // Equal settings leave the entry alone and schedule no write.
    if (slot == s)
        return;
    slot = s;
    markChanged();
}

QString WebServiceStore::secretKey(const QString &profile, bool alive, bool create)
{
    if (profile.isEmpty())
        return QString();
    if (indexOf(profile) < 0 && create) {
        Entry e;
        e.profile = profile;
        // The id is what keyFor turns into the secret names of both sides.
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_entries.append(e);
        markChanged();
    }
    // std::as_const selects the const overload; without it, this two-argument call would resolve
    // to this same function and recurse.
    return std::as_const(*this).secretKey(profile, alive);
}

QString WebServiceStore::secretKey(const QString &profile, bool alive) const
{
    const int i = indexOf(profile);
    return i < 0 || profile.isEmpty() ? QString() : WebServiceSecrets::keyFor(m_entries[i].id, alive);
}

QStringList WebServiceStore::secretKeys() const
{
    QStringList keys;
    for (const Entry &e : m_entries)
        keys << WebServiceSecrets::keyFor(e.id, false) << WebServiceSecrets::keyFor(e.id, true);
    return keys;
}

void WebServiceStore::renameProfile(const QString &from, const QString &to)
{
    const int i = indexOf(from);
    // The exact comparison means a change only in letter case still renames.
    if (i < 0 || from == to)
        return;
    // An entry left under the new name (from outside the editor) gives way.
    const int other = indexOf(to);
    // When to differs from from only in case, indexOf finds the same entry and nothing is removed;
    // a removal shifts the list, so the index is looked up again below.
    if (other >= 0 && other != i)
        removeProfile(m_entries[other].profile);
    m_entries[indexOf(from)].profile = to;
    markChanged();
}

QStringList WebServiceStore::removeProfile(const QString &profile)
{
    const int i = indexOf(profile);
    if (i < 0)
        return {};
    const QString id = m_entries.takeAt(i).id;
    markChanged();
    // The caller removes these secret names from the secret store.
    return {WebServiceSecrets::keyFor(id, false), WebServiceSecrets::keyFor(id, true)};
}

QStringList WebServiceStore::profiles() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.profile;
    return out;
}

void WebServiceStore::markChanged()
{
    emit changed();
    // m_file->changed() starts the save delay; the signal tells listeners at once.
    m_file->changed();
}

QByteArray WebServiceStore::serialize() const
{
    QJsonArray list;
    for (const Entry &e : m_entries) {
        // Starting from raw keeps unknown entry-level keys, while profile and id replace those
        // read.
        QJsonObject o = e.raw;
        o.insert(QStringLiteral("profile"), e.profile);
        o.insert(QStringLiteral("id"), e.id);
        for (bool alive : {false, true}) {
            const WebServiceSettings &s = alive ? e.alive : e.dead;
            const QJsonObject &raw = alive ? e.rawAlive : e.rawDead;
            const QString key = alive ? QStringLiteral("alive") : QStringLiteral("dead");
            // A side with default settings that was never read is left out; one read from the file
            // is written even if reset to defaults, so its unknown keys stay.
            if (s == WebServiceSettings() && raw.isEmpty())
                o.remove(key);
            else
                o.insert(key, sideJson(raw, s));
        }
        list.append(o);
    }
    QJsonObject root = m_rawRoot;
    root.insert(QStringLiteral("version"), qMax(FileVersion, m_rawRoot.value(QStringLiteral("version")).toInt()));
    root.insert(QStringLiteral("profiles"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
