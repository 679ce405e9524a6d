#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <variant>

// The observer object: one common record and one parameter record per kind.
// In memory the strings are QStrings; the file layout (little-endian,
// Windows-1252 short strings) is produced by encode*/decode* below.

enum ObserverKind : qint32 {
    okPing = 1,
    okTcpConnect = 2,
    okUrl = 3,
    okDiskSpace = 4,
    okFolderSize = 5,
    okFilePresent = 6,
    okCompareFiles = 7,
    okDatabase = 8,
    // Has no parameter record: the file carries it as 1052 bytes, as every
    // earlier version carries a kind it does not know, and its whole
    // definition (dns.name, dns.type, dns.expected, dns.server) lives in
    // ExtraSettings. Its Target is dns.name.
    okDnsRecord = 9,
};

struct PingParams {
    static constexpr int Size = 268;
    QString Target;
    qint32 PacketSize = 56;
    qint32 Timeout = 400;
    qint32 TTL = 64;
};

struct TcpConnectParams {
    static constexpr int Size = 260;
    QString Target;
    qint32 Port = 56;
};

struct UrlParams {
    static constexpr int Size = 516;
    QString Target;
    QString ProxyServer;
    qint32 ProxyPort = 0;
};

struct DiskSpaceParams {
    static constexpr int Size = 264;
    QString Target;
    double MinFreeMb = 80;
};

struct FolderSizeParams {
    static constexpr int Size = 272;
    QString Target;
    double MaxSizeMb = 80;
    bool IncludeSubfolders = false;
};

struct FilePresentParams {
    static constexpr int Size = 257;
    QString Target;
    bool AlertIfExists = false;
};

struct CompareFilesParams {
    static constexpr int Size = 516;
    QString Target;
    QString SecondFile;
    qint32 AlertWhen = 0;
};

struct DatabaseParams {
    static constexpr int Size = 256;
    QString Target;
};

using ObserverParams = std::variant<std::monostate, PingParams, TcpConnectParams, UrlParams, DiskSpaceParams,
                                    FolderSizeParams, FilePresentParams, CompareFilesParams, DatabaseParams>;

struct ObserverRecord {
    static constexpr int Size = 1052;

    qint32 Kind = 0;
    qint32 IntervalMin = 5;
    qint32 IntervalSec = 0;
    qint32 AlertAfter = 1;
    qint32 Spare = 0;
    QString Comment;
    QString AlertProfileName;
    QString ScheduleName;
    bool Enabled = true;
    QString LastResult;
    ObserverParams Params; // std::monostate for a kind outside 1 to 8

    // Beyond the 1052 bytes: what the project file's extension block holds.
    //
    // Identity: names the object for as long as it exists, across Edit,
    // moves in the list, Save and Open, Append and Save as; no two objects
    // of a project share it (the engine gives an object a new one when it
    // has none or its identity is already taken). Null until the object
    // joins the engine.
    QUuid Identity;
    // The identity must outlive this run: it was read from a project file,
    // or something kept outside the project (the history of the object's
    // tests) refers to it. Set it when such a reference is made. Only then,
    // or with extra settings, does a project file carry an extension block,
    // so a project of plain objects keeps the bytes of every earlier version.
    bool KeepIdentity = false;
    // Settings that the fixed records have no room for, under dotted keys
    // ("url.status", "ping.echoes", "dns.name"). A kind that has no parameter
    // record keeps its whole definition here. Written with the identity in
    // the project file's extension block.
    QMap<QString, QString> ExtraSettings;

    // The parameter record of type P, or nullptr when the kind is another.
    template <class P> P *params() { return std::get_if<P>(&Params); }
    template <class P> const P *params() const { return std::get_if<P>(&Params); }

    QString target() const;
    void setTarget(const QString &target);
    qint64 intervalMs() const { return qint64(IntervalMin) * 60000 + qint64(IntervalSec) * 1000; }
};

namespace Records {

// The settings key that holds a DNS Record object's name, its Target.
inline constexpr char DnsNameKey[] = "dns.name";

// A kind this program tests: 1 to 9.
bool isKnownKind(qint32 kind);
// The last kind this program knows.
inline constexpr qint32 LastKind = okDnsRecord;
// Size of the kind's parameter record; 0 for a kind without one (the DNS
// Record kind, and a kind this program does not know).
int paramsSize(qint32 kind);
// "Ping", "TCP Connect", ..., "DNS Record"; empty for a kind it does not know.
QString kindColumnText(qint32 kind);
// A parameter record of the kind with the dialog defaults.
ObserverParams defaultParams(qint32 kind);
// A new object of the kind with the dialogs' first-use values.
ObserverRecord newRecord(qint32 kind);

// The drive as the Disk Space texts show it: a single letter (a drive from a
// Windows project) gets ":\" as on Windows; a path stays as it is.
QString driveText(const QString &target);
// Row caption at creation or load: Target; for Disk Space the drive text;
// for Database Connect the connection string with its password masked;
// empty for a kind this program does not know.
QString rowCaption(const ObserverRecord &rec);
// A database connection string as it may be shown outside the parameters
// dialog and the project file: the value of every Password / PWD key (and of
// any key ending in "password", and a URL's user:password@) becomes "****";
// everything else is kept as written.
QString maskPassword(const QString &connectionString);
// The string as shown after maskPassword() and perhaps edited, with every
// "****" that stands where the original had a password given the
// original's password again (the one of the same key, or of the URL at the
// same place). Everything else is kept as shown, so a password typed over
// the mask is the new password.
QString unmaskPassword(const QString &shown, const QString &original);
// "5:0": minutes and seconds without leading zeros.
QString intervalText(const ObserverRecord &rec);

QByteArray encodeObserverRecord(const ObserverRecord &rec);
// Parameter record bytes; empty for a kind outside 1 to 8.
QByteArray encodeParams(const ObserverRecord &rec);
// Decodes 1052 bytes; leaves Params as the kind's defaults (or monostate).
ObserverRecord decodeObserverRecord(const char *data);
// Decodes the kind's parameter record (paramsSize(rec.Kind) bytes) into rec.
void decodeParams(const char *data, ObserverRecord &rec);

// The object holds something only the project file's extension block can
// carry: an identity to keep or extra settings.
bool needsExtension(const ObserverRecord &rec);

} // namespace Records
