#pragma once

#include "core/engine.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_map>

// What a DNS Record object watches: a name, a record type, optionally a
// value one of the answers must equal, and optionally the server to ask.
// Kept with the object as "key=value" settings.
struct DnsChecks {
    QString name;     // the name to look up; empty: the object's Target
    QString type = QStringLiteral("A"); // A, AAAA, CNAME, MX, NS, TXT or SRV
    QString expected; // empty: any answer passes
    QString server;   // "address", "address:port", "[v6]:port" or a host name; empty: the system's resolver

    // "dns.name", "dns.type", "dns.expected" and "dns.server"; empty values
    // are left out, the type always written.
    QMap<QString, QString> toMap() const;
    // Missing values take the defaults; the type is read without regard to
    // letter case (an unknown type stays as written and fails the test with
    // its cause).
    static DnsChecks fromMap(const QMap<QString, QString> &map);
    bool operator==(const DnsChecks &other) const = default;
};

// The DNS messages the probe needs: one question out, the answers back.
namespace DnsMessage {

enum Type : quint16 { A = 1, NS = 2, CNAME = 5, MX = 15, TXT = 16, AAAA = 28, SRV = 33 };
enum Rcode { NoError = 0, FormatError = 1, ServerFailure = 2, NameError = 3, NotImplemented = 4, Refused = 5 };

// The type's number for its name ("MX" -> 15); 0 for a name not supported.
quint16 typeNumber(const QString &name);
QString typeName(quint16 type);

// A query with the identifier for the name (ASCII, dots between labels),
// recursion desired, and an EDNS record offering answers of up to 1,232
// bytes over UDP. Empty when the name cannot be written (an empty label or
// one longer than 63 bytes, a name longer than 255 bytes).
QByteArray buildQuery(quint16 id, const QByteArray &name, quint16 type);

struct Record {
    QByteArray owner;
    quint16 type = 0;
    QString text; // the record's data as the probe shows and compares it
};

struct Response {
    quint16 id = 0;
    bool truncated = false;
    int rcode = 0;
    QByteArray questionName; // lower case, without the final dot
    quint16 questionType = 0;
    QList<Record> answers;
};

// Reads a response. False for anything that is not a whole, well-formed
// response (names that point forward or in a loop, records that run past
// the end): such a message is passed over, never half read.
bool parse(const QByteArray &message, Response *response);

} // namespace DnsMessage

// The DNS Record test: asks the server for the record and compares the
// answers. It speaks DNS itself, over a non-blocking UDP socket watched by
// the event loop (TCP when the answer does not fit), so a server can be
// given with a port and a silent server never holds a thread: the whole
// test is bounded (10 s by default) and a cancelled one leaves nothing
// behind. A UDP question is asked again after 1, 2 and 4 s without an answer.
//
// Outcome texts: Status and marker "DNS Record Error"; the log line "host;;
// host DNS Record OK;;DNS Record" or "...DNS Record Error;;DNS Record"; the
// alert suffixes " DNS Record OK" and " DNS Record Error". The host is the
// object's Target as stored.
class DnsRecordProbe : public ObserverProbe
{
public:
    static constexpr int DefaultTimeoutMs = 10000;
    using ChecksLookup = std::function<DnsChecks(const ObserverObject &object)>;

    explicit DnsRecordProbe(MonitorEngine *engine);
    ~DnsRecordProbe() override;
    DnsRecordProbe(const DnsRecordProbe &) = delete;
    DnsRecordProbe &operator=(const DnsRecordProbe &) = delete;

    void test(int position) override { TestDnsRecord(position); }
    void TestDnsRecord(int Index);
    void cancelAll() override;

    void setChecksLookup(ChecksLookup lookup) { m_checksLookup = std::move(lookup); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }
    // Where the system's resolver is read from ("nameserver" lines).
    void setResolvConf(const QString &path) { m_resolvConf = path; }
    int testsInFlight() const { return int(m_queries.size()); }

    // The first name server of a resolv.conf file; 127.0.0.1 when it names none.
    static QHostAddress systemServer(const QString &resolvConf = QStringLiteral("/etc/resolv.conf"));
    // Splits a server text into a host (an address or a name) and a port
    // (53 when none is given); false when the text cannot be read.
    static bool parseServer(const QString &text, QString *host, quint16 *port);
    // Whether one answer equals the expected value, as its type compares.
    static bool matches(quint16 type, const QString &answer, const QString &expected);

    class Query;

private:
    friend class Query;
    void finish(Query *query, bool pass, const QString &cause, qint64 responseMs, const QString &details);

    MonitorEngine *m_engine;
    ChecksLookup m_checksLookup;
    int m_timeoutMs = DefaultTimeoutMs;
    QString m_resolvConf = QStringLiteral("/etc/resolv.conf");
    quint64 m_nextQuery = 1;
    std::unordered_map<quint64, Query *> m_queries;
};
