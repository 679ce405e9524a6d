/*
 * Writes and reads the extension blocks that follow a project file's records. encode builds one
 * version-1 block with an entry for every record, or nothing when no record needs one. apply walks
 * the blocks in a file's tail one header at a time and keeps newer-version blocks unread. It
 * parses each version-1 payload fully into Entry values before copying any of them into the
 * records. Cursor does every bounds check, so a damaged length or count ends the reading rather
 * than running past the data.
 */
#include "projectextension.h"

#include "binaryio.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>

namespace ProjectExtension
{

namespace
{

void appendInt32(QByteArray &out, qint32 v)
{
    QByteArray b(4, '\0');
    Bin::putInt32(b, 0, v);
    out += b;
}

// The prefix is the UTF-8 byte count, not the QString length: "é" is one QChar but is written with
// a length of 2.
void appendText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendInt32(out, qint32(utf8.size()));
    out += utf8;
}

// Reads little-endian fields from a span, refusing to read past its end.
class Cursor
{
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}
    qint64 left() const { return m_bytes.size() - m_pos; }
    bool int32(qint32 &v)
    {
        if (left() < 4)
            return false;
        v = Bin::getInt32(m_bytes.data() + m_pos, 0);
        m_pos += 4;
        return true;
    }
    // A count or length: not negative and, at `unit` bytes each, within
    // what is left.
    bool count(qint32 &v, qint64 unit = 1) { return int32(v) && v >= 0 && qint64(v) * unit <= left(); }
    // A negative or oversized n fails without moving the position, so a failed take consumes
    // nothing.
    bool take(qint64 n, QByteArrayView &out)
    {
        if (n < 0 || n > left())
            return false;
        out = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return true;
    }

private:
    QByteArrayView m_bytes;
    qint64 m_pos = 0;
};

struct Entry {
    int index = 0;
    QUuid identity;
    QMap<QString, QString> settings;
};

bool readText(Cursor &c, QString &text)
{
    qint32 n;
    QByteArrayView bytes;
    if (!c.count(n) || !c.take(n, bytes))
        return false;
    text = QString::fromUtf8(bytes);
    return true;
}

// A version-1 payload; false when its content does not hold together.
bool parseV1(QByteArrayView payload, int objectCount, std::vector<Entry> &entries)
{
    Cursor c(payload);
    qint32 count;
    // 28 is the least room one entry takes: a 4-byte length plus a body of at least 24 bytes. So a
    // count of 3 needs 84 bytes still left. More entries than objects are refused outright.
    if (!c.count(count, 28) || count > objectCount)
        return false;
    // A repeated object index within one block is damage. No such check runs across two version-1
    // blocks, so a later block's entry overwrites an earlier one.
    std::vector<bool> seen(size_t(objectCount), false);
    entries.reserve(size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        qint32 length;
        QByteArrayView body;
        // 24 is the index (4), the identity (16) and the settings count (4). The body gets its own
        // cursor, so bytes after the settings are skipped when c moves on.
        if (!c.count(length) || length < 24 || !c.take(length, body))
            return false;
        Cursor e(body);
        Entry entry;
        qint32 index, settings;
        QByteArrayView uuid;
        if (!e.int32(index) || index < 0 || index >= objectCount || seen[size_t(index)])
            return false;
        seen[size_t(index)] = true;
        entry.index = index;
        if (!e.take(16, uuid))
            return false;
        entry.identity = QUuid::fromRfc4122(uuid);
        if (!e.count(settings, 8))
            return false;
        for (qint32 s = 0; s < settings; ++s) {
            QString key, value;
            if (!readText(e, key) || !readText(e, value))
                return false;
            entry.settings.insert(key, value);
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace

QByteArray encode(const std::vector<const ObserverRecord *> &records)
{
    if (std::none_of(records.begin(), records.end(), [](const ObserverRecord *r) {
            return Records::needsExtension(*r);
        }))
        return {};
    QByteArray payload;
    appendInt32(payload, qint32(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        const ObserverRecord &r = *records[i];
        QByteArray entry;
        appendInt32(entry, qint32(i));
        entry += r.Identity.toRfc4122();
        appendInt32(entry, qint32(r.ExtraSettings.size()));
        for (auto it = r.ExtraSettings.cbegin(); it != r.ExtraSettings.cend(); ++it) {
            appendText(entry, it.key());
            appendText(entry, it.value());
        }
        appendInt32(payload, qint32(entry.size()));
        payload += entry;
    }
    // The checksum is seeded with the CRC of bytes 8..15 (version and length) and continued over
    // the payload. These are the same bytes apply checks.
    QByteArray block(Magic, MagicSize);
    appendInt32(block, Version);
    appendInt32(block, qint32(payload.size()));
    const quint32 crc = Bin::crc32(payload.constData(), payload.size(), Bin::crc32(block.constData() + 8, 8));
    appendInt32(block, qint32(crc));
    return block + payload;
}

ReadOutcome apply(const QByteArray &tail, std::vector<ObserverRecord> &records)
{
    ReadOutcome out;
    Cursor c{QByteArrayView(tail)};
    const int objectCount = int(records.size());
    const QByteArrayView magicBytes(Magic, MagicSize);
    while (c.left() > 0 && out.damage.isEmpty()) {
        const qint64 start = qint64(tail.size()) - c.left();
        const QByteArrayView rest = QByteArrayView(tail).sliced(start);
        QByteArrayView magic, payload;
        qint32 version = 0, length = 0, crc = 0;
        // Only as much of the magic as remains is compared. Three trailing bytes that match its
        // start fail below as cut short; any other bytes are an unknown form.
        if (!rest.startsWith(magicBytes.first(std::min<qint64>(MagicSize, rest.size())))) {
            out.damage = QStringLiteral("they are not in a form this program knows");
            break;
        }
        if (!c.take(MagicSize, magic) || !c.int32(version) || !c.int32(length) || !c.int32(crc)) {
            out.damage = QStringLiteral("they are cut short");
            break;
        }
        if (length < 0 || !c.take(length, payload)) {
            out.damage = QStringLiteral("they are cut short");
            break;
        }
        const quint32 sum = Bin::crc32(payload.data(), payload.size(), Bin::crc32(tail.constData() + start + 8, 8));
        if (sum != quint32(crc)) {
            out.damage = QStringLiteral("their checksum does not match");
            break;
        }
        // The block is copied whole, header included (20 + length bytes), so it can be written
        // back unchanged.
        if (version > Version) {
            out.newerBlocks.push_back(tail.mid(start, HeaderSize + length));
            continue;
        }
        std::vector<Entry> entries;
        // A version below 1 is damage too. Entries are copied only after the whole payload has
        // parsed, so a bad payload leaves the records as they were.
        if (version < Version || !parseV1(payload, objectCount, entries)) {
            out.damage = QStringLiteral("their content does not hold together");
            break;
        }
        for (Entry &e : entries) {
            ObserverRecord &r = records[size_t(e.index)];
            r.Identity = e.identity;
            r.KeepIdentity = true;
            r.ExtraSettings = std::move(e.settings);
        }
    }
    return out;
}

} // namespace ProjectExtension
