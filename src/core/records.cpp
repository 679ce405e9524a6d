#include "records.h"

#include "binaryio.h"

#include <QHash>
#include <QList>
#include <QStringList>

namespace {

template <class Fn> decltype(auto) withTarget(ObserverParams &p, Fn fn)
{
    return std::visit(
        [&](auto &v) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                fn(v.Target);
        },
        p);
}

} // namespace

QString ObserverRecord::target() const
{
    if (Kind == okDnsRecord)
        return ExtraSettings.value(QLatin1String(Records::DnsNameKey));
    return std::visit(
        [](const auto &v) -> QString {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return QString();
            else
                return v.Target;
        },
        Params);
}

void ObserverRecord::setTarget(const QString &target)
{
    if (Kind == okDnsRecord) {
        if (target.isEmpty())
            ExtraSettings.remove(QLatin1String(Records::DnsNameKey));
        else
            ExtraSettings.insert(QLatin1String(Records::DnsNameKey), target);
        return;
    }
    withTarget(Params, [&](QString &t) { t = target; });
}

namespace Records {

bool isKnownKind(qint32 kind) { return kind >= okPing && kind <= LastKind; }

int paramsSize(qint32 kind)
{
    switch (kind) {
    case okPing: return PingParams::Size;
    case okTcpConnect: return TcpConnectParams::Size;
    case okUrl: return UrlParams::Size;
    case okDiskSpace: return DiskSpaceParams::Size;
    case okFolderSize: return FolderSizeParams::Size;
    case okFilePresent: return FilePresentParams::Size;
    case okCompareFiles: return CompareFilesParams::Size;
    case okDatabase: return DatabaseParams::Size;
    default: return 0;
    }
}

QString kindColumnText(qint32 kind)
{
    switch (kind) {
    case okPing: return QStringLiteral("Ping");
    case okTcpConnect: return QStringLiteral("TCP Connect");
    case okUrl: return QStringLiteral("URL Request");
    case okDiskSpace: return QStringLiteral("Disk Space");
    case okFolderSize: return QStringLiteral("File/Folder Size");
    case okFilePresent: return QStringLiteral("File/Folder Present");
    case okCompareFiles: return QStringLiteral("Compare Files");
    case okDatabase: return QStringLiteral("Database Connect");
    case okDnsRecord: return QStringLiteral("DNS Record");
    default: return QString();
    }
}

ObserverParams defaultParams(qint32 kind)
{
    switch (kind) {
    case okPing: return PingParams{};
    case okTcpConnect: return TcpConnectParams{};
    case okUrl: return UrlParams{};
    case okDiskSpace: return DiskSpaceParams{};
    case okFolderSize: return FolderSizeParams{};
    case okFilePresent: return FilePresentParams{};
    case okCompareFiles: return CompareFilesParams{};
    case okDatabase: return DatabaseParams{};
    default: return std::monostate{};
    }
}

ObserverRecord newRecord(qint32 kind)
{
    ObserverRecord rec;
    rec.Kind = kind;
    rec.Params = defaultParams(kind);
    return rec;
}

QString driveText(const QString &target)
{
    if (target.size() == 1 && target.at(0).isLetter())
        return target + QStringLiteral(":\\");
    return target;
}

QString rowCaption(const ObserverRecord &rec)
{
    if (!isKnownKind(rec.Kind))
        return QString();
    if (rec.Kind == okDiskSpace)
        return driveText(rec.target());
    if (rec.Kind == okDatabase)
        return maskPassword(rec.target());
    return rec.target();
}

namespace {

bool isPasswordKey(QStringView key)
{
    key = key.trimmed();
    return key.compare(QLatin1String("pwd"), Qt::CaseInsensitive) == 0 ||
           key.endsWith(QLatin1String("password"), Qt::CaseInsensitive);
}

} // namespace

namespace {

struct PairSpan {
    qsizetype keyStart, keyEnd;     // the key, as written
    qsizetype valueStart, valueEnd; // the value, as written (blanks and quotes included); -1 without '='
    bool semicolon;                 // a ';' ends the pair
};

// Walks the "key=value;" pairs the way the connection-string reader does:
// a value may be enclosed in double quotes, single quotes or braces, and a
// ';' inside them does not end the pair. An unterminated value runs to the
// end of the text.
template <class Fn> void forEachPair(const QString &s, Fn fn)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype keyStart = i;
        while (i < n && s.at(i) != u'=' && s.at(i) != u';')
            ++i;
        if (i >= n || s.at(i) == u';') { // a piece without '='
            fn(PairSpan{keyStart, i, -1, -1, i < n});
            ++i;
            continue;
        }
        const qsizetype keyEnd = i;
        ++i; // '='
        const qsizetype valueStart = i;
        while (i < n && s.at(i).isSpace())
            ++i;
        if (i < n && (s.at(i) == u'"' || s.at(i) == u'\'' || s.at(i) == u'{')) {
            const QChar close = s.at(i) == u'{' ? QChar(u'}') : s.at(i);
            ++i;
            while (i < n) {
                if (s.at(i) == close) {
                    if (i + 1 < n && s.at(i + 1) == close) { // doubled: an escaped closing character
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        while (i < n && s.at(i) != u';')
            ++i;
        fn(PairSpan{keyStart, keyEnd, valueStart, i, i < n});
        ++i;
    }
}

// The spans of the secrets of "scheme://user:secret@host" in the text.
QList<std::pair<qsizetype, qsizetype>> urlSecrets(const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype scheme = text.indexOf(QLatin1String("://"), from);
        if (scheme < 0)
            return out;
        const qsizetype start = scheme + 3;
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u'/' && text.at(end) != u';' && !text.at(end).isSpace())
            ++end;
        const qsizetype at = text.lastIndexOf(u'@', end - 1);
        if (at >= start) {
            const qsizetype colon = text.indexOf(u':', start);
            if (colon >= 0 && colon < at)
                out.append({colon + 1, at});
        }
        from = end;
    }
}

const QLatin1String Mask("****");

} // namespace

QString maskPassword(const QString &connectionString)
{
    const QString &s = connectionString;
    QString out;
    out.reserve(s.size());
    forEachPair(s, [&](const PairSpan &p) {
        out += QStringView(s).mid(p.keyStart, p.keyEnd - p.keyStart);
        if (p.valueStart >= 0) {
            out += u'=';
            if (isPasswordKey(QStringView(s).mid(p.keyStart, p.keyEnd - p.keyStart)))
                out += Mask;
            else
                out += QStringView(s).mid(p.valueStart, p.valueEnd - p.valueStart);
        }
        if (p.semicolon)
            out += u';';
    });
    // "scheme://user:secret@host" -> "scheme://user:****@host".
    const auto secrets = urlSecrets(out);
    for (auto it = secrets.crbegin(); it != secrets.crend(); ++it)
        out.replace(it->first, it->second - it->first, Mask);
    return out;
}

QString unmaskPassword(const QString &shown, const QString &original)
{
    // The secrets of the original, by key (first of each) and in URL order.
    QHash<QString, QString> secrets;
    forEachPair(original, [&](const PairSpan &p) {
        const QString key = original.mid(p.keyStart, p.keyEnd - p.keyStart).trimmed().toLower();
        if (p.valueStart >= 0 && isPasswordKey(key) && !secrets.contains(key))
            secrets.insert(key, original.mid(p.valueStart, p.valueEnd - p.valueStart));
    });
    QStringList urlOriginal;
    for (const auto &span : urlSecrets(original))
        urlOriginal << original.mid(span.first, span.second - span.first);

    QString out;
    out.reserve(shown.size());
    forEachPair(shown, [&](const PairSpan &p) {
        const QString key = shown.mid(p.keyStart, p.keyEnd - p.keyStart);
        out += key;
        if (p.valueStart >= 0) {
            out += u'=';
            const QString value = shown.mid(p.valueStart, p.valueEnd - p.valueStart);
            const QString lower = key.trimmed().toLower();
            out += isPasswordKey(lower) && value.trimmed() == Mask && secrets.contains(lower) ? secrets.value(lower)
                                                                                               : value;
        }
        if (p.semicolon)
            out += u';';
    });
    const auto spans = urlSecrets(out);
    for (qsizetype i = spans.size() - 1; i >= 0; --i) {
        const auto &span = spans.at(i);
        if (i < urlOriginal.size() && QStringView(out).mid(span.first, span.second - span.first) == Mask)
            out.replace(span.first, span.second - span.first, urlOriginal.at(i));
    }
    return out;
}

QString intervalText(const ObserverRecord &rec)
{
    return QString::number(rec.IntervalMin) + QLatin1Char(':') + QString::number(rec.IntervalSec);
}

QByteArray encodeObserverRecord(const ObserverRecord &rec)
{
    QByteArray b(ObserverRecord::Size, '\0');
    Bin::putInt32(b, 0, rec.Kind);
    // bytes 4..7: the in-memory reference, meaningless in the file
    Bin::putInt32(b, 8, rec.IntervalMin);
    Bin::putInt32(b, 12, rec.IntervalSec);
    Bin::putInt32(b, 16, rec.AlertAfter);
    Bin::putInt32(b, 20, rec.Spare);
    Bin::putShortString(b, 24, rec.Comment);
    Bin::putShortString(b, 280, rec.AlertProfileName);
    Bin::putShortString(b, 536, rec.ScheduleName);
    Bin::putFlag(b, 792, rec.Enabled);
    Bin::putShortString(b, 793, rec.LastResult);
    return b;
}

QByteArray encodeParams(const ObserverRecord &rec)
{
    const int size = paramsSize(rec.Kind);
    QByteArray b(size, '\0');
    if (size == 0)
        return b;
    std::visit(
        [&](const auto &p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::monostate>) {
                return;
            } else {
                Bin::putShortString(b, 0, p.Target);
                if constexpr (std::is_same_v<P, PingParams>) {
                    Bin::putInt32(b, 256, p.PacketSize);
                    Bin::putInt32(b, 260, p.Timeout);
                    Bin::putInt32(b, 264, p.TTL);
                } else if constexpr (std::is_same_v<P, TcpConnectParams>) {
                    Bin::putInt32(b, 256, p.Port);
                } else if constexpr (std::is_same_v<P, UrlParams>) {
                    Bin::putShortString(b, 256, p.ProxyServer);
                    Bin::putInt32(b, 512, p.ProxyPort);
                } else if constexpr (std::is_same_v<P, DiskSpaceParams>) {
                    Bin::putDouble(b, 256, p.MinFreeMb);
                } else if constexpr (std::is_same_v<P, FolderSizeParams>) {
                    Bin::putDouble(b, 256, p.MaxSizeMb);
                    Bin::putFlag(b, 264, p.IncludeSubfolders);
                } else if constexpr (std::is_same_v<P, FilePresentParams>) {
                    Bin::putFlag(b, 256, p.AlertIfExists);
                } else if constexpr (std::is_same_v<P, CompareFilesParams>) {
                    Bin::putShortString(b, 256, p.SecondFile);
                    Bin::putInt32(b, 512, p.AlertWhen);
                }
            }
        },
        rec.Params);
    return b;
}

ObserverRecord decodeObserverRecord(const char *d)
{
    ObserverRecord rec;
    rec.Kind = Bin::getInt32(d, 0);
    rec.IntervalMin = Bin::getInt32(d, 8);
    rec.IntervalSec = Bin::getInt32(d, 12);
    rec.AlertAfter = Bin::getInt32(d, 16);
    rec.Spare = Bin::getInt32(d, 20);
    rec.Comment = Bin::getShortString(d, 24);
    rec.AlertProfileName = Bin::getShortString(d, 280);
    rec.ScheduleName = Bin::getShortString(d, 536);
    rec.Enabled = Bin::getFlag(d, 792);
    rec.LastResult = Bin::getShortString(d, 793);
    rec.Params = defaultParams(rec.Kind);
    return rec;
}

void decodeParams(const char *d, ObserverRecord &rec)
{
    switch (rec.Kind) {
    case okPing: {
        PingParams p;
        p.Target = Bin::getShortString(d, 0);
        p.PacketSize = Bin::getInt32(d, 256);
        p.Timeout = Bin::getInt32(d, 260);
        p.TTL = Bin::getInt32(d, 264);
        rec.Params = p;
        break;
    }
    case okTcpConnect: rec.Params = TcpConnectParams{Bin::getShortString(d, 0), Bin::getInt32(d, 256)}; break;
    case okUrl:
        rec.Params = UrlParams{Bin::getShortString(d, 0), Bin::getShortString(d, 256), Bin::getInt32(d, 512)};
        break;
    case okDiskSpace: rec.Params = DiskSpaceParams{Bin::getShortString(d, 0), Bin::getDouble(d, 256)}; break;
    case okFolderSize:
        rec.Params = FolderSizeParams{Bin::getShortString(d, 0), Bin::getDouble(d, 256), Bin::getFlag(d, 264)};
        break;
    case okFilePresent: rec.Params = FilePresentParams{Bin::getShortString(d, 0), Bin::getFlag(d, 256)}; break;
    case okCompareFiles:
        rec.Params =
            CompareFilesParams{Bin::getShortString(d, 0), Bin::getShortString(d, 256), Bin::getInt32(d, 512)};
        break;
    case okDatabase: rec.Params = DatabaseParams{Bin::getShortString(d, 0)}; break;
    default: rec.Params = std::monostate{}; break;
    }
}

bool needsExtension(const ObserverRecord &rec)
{
    return rec.KeepIdentity || !rec.ExtraSettings.isEmpty();
}

} // namespace Records
