/*
 * Checks a DNS record for one monitored object. It builds the query by hand and sends it over UDP
 * to a chosen or system name server, falling back to TCP when the answer comes back truncated. It
 * then compares the records of the asked type with an expected value. DnsRecordProbe creates one
 * Query per test, keyed by a counter; each Query runs its own timers and sockets until end() calls
 * back finish(), which reports the outcome and schedules the Query's deletion. DnsMessage holds
 * the wire format, and DnsChecks holds the per-object settings as a string map.
 */
#include "dnsprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The keys DnsChecks uses in its settings map.
const QString kNameKey = QStringLiteral("dns.name");
const QString kTypeKey = QStringLiteral("dns.type");
const QString kExpectedKey = QStringLiteral("dns.expected");
const QString kServerKey = QStringLiteral("dns.server");

// The UDP payload size announced in the EDNS record, so answers up to this size can come back in
// one datagram.
constexpr int kEdnsPayload = 1232;
constexpr int kMaxNameLength = 255;
constexpr int kMaxTcpMessage = 65535;
// Answers named in a cause before "and N more", each cut to a length.
constexpr int kAnswersShown = 5;
constexpr int kAnswerShownLength = 80;

// Reads a big-endian 16-bit value, the byte order of every DNS field; the caller must make sure
// two bytes are there.
quint16 get16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }

void put16(QByteArray &out, quint16 value)
{
    out += char(value >> 8);
    out += char(value & 0xFF);
}

// Reads a possibly compressed name at *offset and moves *offset past it.
// A pointer must point backwards, so no name can loop.
bool readName(const QByteArray &message, int *offset, QByteArray *name)
{
    const auto *p = reinterpret_cast<const uchar *>(message.constData());
    const int size = int(message.size());
    int at = *offset;
    int after = -1; // where the name ends in the message, once a pointer was followed
    int wire = 0;   // bytes of the name as written out, bounded by 255
    name->clear();
    for (;;) {
        if (at >= size)
            return false;
        const uchar length = p[at];
        // The top two bits set mark a compression pointer, whose other 14 bits give an offset from
        // the start of the message.
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= size)
                return false;
            const int target = ((length & 0x3F) << 8) | p[at + 1];
            // Requiring the target to lie before the pointer makes every jump go backwards, so
            // following pointers ends after finitely many steps.
            if (target >= at)
                return false;
            // Only the first pointer fixes where the caller resumes: two bytes past it, since the
            // rest of the name lies elsewhere in the message.
            if (after < 0)
                after = at + 2;
            at = target;
            continue;
        }
        if (length & 0xC0)
            return false; // label types nobody uses
        // A zero length byte ends the name; without any pointer the caller resumes just after it.
        if (length == 0) {
            *offset = after >= 0 ? after : at + 1;
            return true;
        }
        // Counts each label with its length byte: "a.bc" counts 2 + 3 = 5.
        wire += length + 1;
        if (wire > kMaxNameLength || at + 1 + length > size)
            return false;
        if (!name->isEmpty())
            *name += '.';
        *name += QByteArray(reinterpret_cast<const char *>(p + at + 1), length);
        at += 1 + length;
    }
}

QString nameText(const QByteArray &name) { return QString::fromLatin1(name); }

// A name as compared: lower case, without the final dot.
QString normalName(QString name)
{
    // For example " Mail.Example.COM. " becomes "mail.example.com".
    name = name.trimmed().toLower();
    while (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

// Codes without a message of their own show their number, for example "server answered with error
// 9".
QString rcodeText(int rcode)
{
    switch (rcode) {
    case DnsMessage::FormatError: return QStringLiteral("the server could not read the question");
    case DnsMessage::ServerFailure: return QStringLiteral("server failure");
    case DnsMessage::NameError: return QStringLiteral("no such name");
    case DnsMessage::NotImplemented: return QStringLiteral("the server does not answer such questions");
    case DnsMessage::Refused: return QStringLiteral("server refused the query");
    default: return QStringLiteral("server answered with error %1").arg(rcode);
    }
}

// Milliseconds as seconds for messages: 2500 gives "2.5".
QString seconds(int ms) { return QString::number(ms / 1000.0); }

} // namespace

// ---- DnsChecks -------------------------------------------------------------

QMap<QString, QString> DnsChecks::toMap() const
{
    QMap<QString, QString> map;
    // An empty name, expected value or server is left out of the map; the type is always written.
    if (!name.isEmpty())
        map.insert(kNameKey, name);
    map.insert(kTypeKey, type);
    if (!expected.isEmpty())
        map.insert(kExpectedKey, expected);
    if (!server.isEmpty())
        map.insert(kServerKey, server);
    return map;
}

DnsChecks DnsChecks::fromMap(const QMap<QString, QString> &map)
{
    DnsChecks checks;
    checks.name = map.value(kNameKey).trimmed();
    const QString type = map.value(kTypeKey).trimmed();
    if (!type.isEmpty())
        checks.type = DnsMessage::typeNumber(type) ? type.toUpper() : type;
    checks.expected = map.value(kExpectedKey);
    checks.server = map.value(kServerKey).trimmed();
    return checks;
}

// ---- DnsMessage ------------------------------------------------------------

namespace DnsMessage {

quint16 typeNumber(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    // Only these seven types are recognised. Anything else, including the "TYPE%1" form that
    // typeName prints, gives 0.
    for (quint16 type : {A, AAAA, CNAME, MX, NS, TXT, SRV})
        if (typeName(type) == n)
            return type;
    return 0;
}

QString typeName(quint16 type)
{
    switch (type) {
    case A: return QStringLiteral("A");
    case NS: return QStringLiteral("NS");
    case CNAME: return QStringLiteral("CNAME");
    case MX: return QStringLiteral("MX");
    case TXT: return QStringLiteral("TXT");
    case AAAA: return QStringLiteral("AAAA");
    case SRV: return QStringLiteral("SRV");
    default: return QStringLiteral("TYPE%1").arg(type);
    }
}

QByteArray buildQuery(quint16 id, const QByteArray &name, quint16 type)
{
    QByteArray trimmed = name;
    while (trimmed.endsWith('.'))
        trimmed.chop(1);
    // A name of n characters takes n + 2 bytes on the wire, a leading length byte plus the closing
    // zero ("a.b" becomes 5 bytes). So more than 253 characters would pass the 255-byte limit, and
    // empty or over-long names give an empty query.
    if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength - 2)
        return QByteArray();
    QByteArray message;
    put16(message, id);
    put16(message, 0x0100); // a standard query, recursion desired
    put16(message, 1);      // one question
    put16(message, 0);
    put16(message, 0);
    put16(message, 1); // the EDNS record
    for (const QByteArray &label : trimmed.split('.')) {
        // An empty label (from ".." or a leading dot) or one over 63 bytes cannot be encoded, so
        // the whole query is refused.
        if (label.isEmpty() || label.size() > 63)
            return QByteArray();
        message += char(label.size());
        message += label;
    }
    message += '\0';
    put16(message, type);
    put16(message, 1); // class IN
    // OPT: root owner, type 41, the UDP payload size in the class field,
    // extended code and flags 0, no options.
    message += '\0';
    put16(message, 41);
    put16(message, kEdnsPayload);
    put16(message, 0);
    put16(message, 0);
    put16(message, 0);
    return message;
}

// Fails on anything it cannot read whole. *response is written only on success and otherwise left
// untouched.
bool parse(const QByteArray &message, Response *response)
{
    const auto *p = reinterpret_cast<const uchar *>(message.constData());
    const int size = int(message.size());
    if (size < 12)
        return false;
    const quint16 flags = get16(p + 2);
    // The high bit marks a response, and bits 11 to 14 hold the opcode, which must be 0 for a
    // standard query.
    if (!(flags & 0x8000) || ((flags >> 11) & 0x0F) != 0)
        return false; // not a response to a standard query
    Response r;
    r.id = get16(p);
    r.truncated = flags & 0x0200;
    r.rcode = flags & 0x000F;
    // Only the question and answer counts are read; authority and additional records after the
    // answers are never parsed.
    const int questions = get16(p + 4);
    const int answers = get16(p + 6);
    int at = 12;
    for (int i = 0; i < questions; ++i) {
        QByteArray name;
        if (!readName(message, &at, &name) || at + 4 > size)
            return false;
        // Only the first question is kept, its name lower-cased so that Query::takes can compare
        // it without regard to case.
        if (i == 0) {
            r.questionName = name.toLower();
            r.questionType = get16(p + at);
        }
        at += 4;
    }
    for (int i = 0; i < answers; ++i) {
        Record record;
        // Each answer is its owner name followed by ten fixed bytes: type, class, a four-byte TTL
        // and the data length.
        if (!readName(message, &at, &record.owner) || at + 10 > size)
            return false;
        record.type = get16(p + at);
        const quint16 rrClass = get16(p + at + 2);
        const int length = get16(p + at + 8);
        at += 10;
        const int end = at + length;
        if (end > size)
            return false;
        // Records of a class other than IN are stepped over by their data length, not failed.
        if (rrClass != 1) {
            at = end;
            continue;
        }
        int data = at;
        QByteArray name;
        // A record of a known type whose data has the wrong shape fails the whole message; unknown
        // types are skipped.
        switch (record.type) {
        case A:
            if (length != 4)
                return false;
            record.text = QHostAddress(quint32(get16(p + at)) << 16 | get16(p + at + 2)).toString();
            break;
        case AAAA:
            if (length != 16)
                return false;
            record.text = QHostAddress(p + at).toString();
            break;
        case CNAME:
        case NS:
            // The name must end exactly at the end of the record's data, so trailing bytes count
            // as malformed.
            if (!readName(message, &data, &name) || data != end)
                return false;
            record.text = nameText(name);
            break;
        case MX:
            // Two bytes of preference come before a name of at least one byte, hence at least 3;
            // the text reads for example "10 mail.example.com".
            if (length < 3)
                return false;
            data += 2;
            if (!readName(message, &data, &name) || data != end)
                return false;
            record.text = QString::number(get16(p + at)) + u' ' + nameText(name);
            break;
        case SRV:
            // Priority, weight and port take six bytes before the target name, giving the text
            // "priority weight port target".
            if (length < 7)
                return false;
            data += 6;
            if (!readName(message, &data, &name) || data != end)
                return false;
            record.text = QStringLiteral("%1 %2 %3 ")
                              .arg(get16(p + at))
                              .arg(get16(p + at + 2))
                              .arg(get16(p + at + 4)) +
                          nameText(name);
            break;
        case TXT: {
            // Its character strings, one after the other.
            QByteArray text;
            // Each character string is a length byte followed by that many bytes; the strings are
            // joined without a separator.
            while (data < end) {
                const int n = p[data];
                if (data + 1 + n > end)
                    return false;
                text += QByteArray(reinterpret_cast<const char *>(p + data + 1), n);
                data += 1 + n;
            }
            record.text = QString::fromUtf8(text);
            break;
        }
        default:
            at = end;
            continue; // signatures and other records beside the answer
        }
        at = end;
        r.answers << record;
    }
    *response = r;
    return true;
}

} // namespace DnsMessage

// ---- one test --------------------------------------------------------------

class DnsRecordProbe::Query : public QObject
{
public:
    Query(DnsRecordProbe *probe, quint64 key, const TestTicket &ticket, const QString &host, const DnsChecks &checks,
          int timeoutMs)
        : m_probe(probe), m_key(key), m_ticket(ticket), m_host(host), m_checks(checks), m_timeoutMs(timeoutMs)
    {
        m_clock.start();
        // m_deadline bounds the whole test, including the server name lookup, the UDP resends and
        // any TCP fallback; m_retry resends the UDP question.
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("server did not answer in %1 s").arg(seconds(m_timeoutMs))); });
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, [this] { askAgain(); });
    }

    quint64 key() const { return m_key; }
    const TestTicket &ticket() const { return m_ticket; }
    const QString &host() const { return m_host; }

    void start(const QString &resolvConf)
    {
        // The deadline starts before any check, so even the server lookup is bounded; a negative
        // timeout becomes 0, which ends the test as soon as the event loop runs.
        m_deadline.start(qMax(0, m_timeoutMs));
        m_type = DnsMessage::typeNumber(m_checks.type);
        if (!m_type) {
            fail(QStringLiteral("record type %1 is not supported").arg(m_checks.type));
            return;
        }
        // With no name in the checks, the monitored host itself is looked up.
        const QString name = (m_checks.name.isEmpty() ? m_host : m_checks.name).trimmed();
        // International names in their ASCII form.
        m_name = QUrl::toAce(name);
        // When toAce gives nothing, a name whose Latin-1 and UTF-8 forms agree (pure ASCII) is
        // used as it stands.
        if (m_name.isEmpty() && !name.isEmpty() && name.toLatin1() == name.toUtf8())
            m_name = name.toLatin1();
        // A random id lets takes() ignore datagrams that answer some other question.
        m_id = quint16(QRandomGenerator::global()->generate());
        m_query = DnsMessage::buildQuery(m_id, m_name, m_type);
        if (m_query.isEmpty()) {
            fail(name.isEmpty() ? QStringLiteral("no name to look up")
                                : QStringLiteral("%1 is no name that can be looked up").arg(name));
            return;
        }
        // The trailing dot is cut after building the query, so that m_name equals the question
        // name readName returns, which never has one.
        while (m_name.endsWith('.'))
            m_name.chop(1);

        QString serverHost;
        quint16 port = 53;
        // There are three ways to reach a server: the first nameserver in resolvConf on port 53, a
        // literal address, or a host name that is resolved first.
        if (m_checks.server.isEmpty()) {
            ask(DnsRecordProbe::systemServer(resolvConf), 53);
        } else if (!DnsRecordProbe::parseServer(m_checks.server, &serverHost, &port)) {
            fail(QStringLiteral("server %1 cannot be read").arg(m_checks.server));
        } else if (QHostAddress literal; literal.setAddress(serverHost)) {
            ask(literal, port);
        } else {
            // The callback is tied to a child context object, so it does not run once the Query is
            // destroyed. m_done covers a test that ended (timed out or was abandoned) while the
            // lookup ran.
            auto *context = new QObject(this);
            QHostInfo::lookupHost(serverHost, context, [this, context, serverHost, port](const QHostInfo &info) {
                context->deleteLater();
                if (m_done)
                    return;
                if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                    fail(QStringLiteral("name server %1 not found").arg(serverHost));
                else
                    ask(info.addresses().first(), port);
            });
        }
    }

    // Ends the test without an outcome (the test was cancelled).
    void abandon()
    {
        // Setting m_done first makes every callback still queued return without calling finish.
        m_done = true;
        m_deadline.stop();
        m_retry.stop();
        closeSockets();
    }

private:
    void ask(const QHostAddress &server, quint16 port)
    {
        if (m_done)
            return;
        m_server = server;
        m_port = port;
        sockaddr_storage to{};
        socklen_t length = 0;
        // The socket address is filled in by hand for the address family; any address that is not
        // IPv6 is taken as IPv4.
        if (server.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = server.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&to);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(server.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        // A connected socket takes datagrams only from the server, and hears
        // of a port where nothing listens.
        m_fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), length) != 0) {
            failOn(errno);
            return;
        }
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readUdp(); });
        // Each new server starts the resend interval at 1 s, and askAgain doubles it after each
        // send, so the waits between sends are 1, 2, 4 ... seconds until the deadline.
        m_retryMs = 1000;
        askAgain();
    }

    void askAgain()
    {
        if (m_done || m_fd < 0)
            return;
        // A full send buffer or an interrupted call is not a failure; the retry timer still sends
        // again.
        if (::send(m_fd, m_query.constData(), size_t(m_query.size()), MSG_DONTWAIT) < 0 && errno != EAGAIN &&
            errno != EINTR) {
            failOn(errno);
            return;
        }
        m_retry.start(m_retryMs);
        m_retryMs *= 2;
    }

    void failOn(int error)
    {
        // On a connected datagram socket, a port where nothing listens shows up as ECONNREFUSED
        // from send or recv.
        if (error == ECONNREFUSED)
            fail(QStringLiteral("server refused the connection (nothing listens on port %1)").arg(m_port));
        else
            fail(QStringLiteral("the question could not be sent: ") +
                 QString::fromLocal8Bit(std::strerror(error)).toLower());
    }

    void readUdp()
    {
        // 64 KiB holds any UDP datagram whole.
        QByteArray buffer(65536, Qt::Uninitialized);
        // Reads until the socket has nothing left, since one activation can cover several
        // datagrams; evaluate() sets m_done and so ends the loop.
        while (!m_done && m_fd >= 0) {
            const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    failOn(errno);
                return;
            }
            DnsMessage::Response response;
            if (!takes(buffer.left(got), &response))
                continue; // not the answer to our question
            // A truncated answer is not evaluated; the same question is asked again over TCP.
            if (response.truncated) {
                askOverTcp();
                return;
            }
            evaluate(response);
        }
    }

    // Whether the message is the answer to our question.
    bool takes(const QByteArray &message, DnsMessage::Response *response) const
    {
        // A datagram with another id, type or name fails here, and readUdp skips it.
        return DnsMessage::parse(message, response) && response->id == m_id &&
               response->questionType == m_type && response->questionName == m_name.toLower();
    }

    void askOverTcp()
    {
        // The UDP socket and the resends stop first, so a late datagram cannot end the test while
        // TCP runs.
        m_retry.stop();
        closeDatagramSocket();
        m_tcp = new QTcpSocket(this);
        connect(m_tcp, &QTcpSocket::connected, this, [this] {
            QByteArray framed;
            // Over TCP each DNS message is preceded by its length in two bytes.
            put16(framed, quint16(m_query.size()));
            m_tcp->write(framed + m_query);
        });
        connect(m_tcp, &QTcpSocket::readyRead, this, [this] { readTcp(); });
        // Any socket error ends the test, including a close before the whole answer arrived. After
        // end() the socket is disconnected from this object, so a close after the answer goes
        // unseen.
        connect(m_tcp, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            fail(QStringLiteral("the answer did not fit in a datagram, and over TCP: ") +
                 m_tcp->errorString().toLower());
        });
        m_tcp->connectToHost(m_server, m_port);
    }

    void readTcp()
    {
        // Reads no more than the largest frame (two length bytes plus 65535), and returns until
        // the whole frame named by the prefix is buffered.
        m_stream += m_tcp->read(kMaxTcpMessage + 2 - m_stream.size());
        if (m_stream.size() < 2)
            return;
        const int length = get16(reinterpret_cast<const uchar *>(m_stream.constData()));
        if (m_stream.size() < 2 + length)
            return;
        DnsMessage::Response response;
        // Only one answer is read over TCP; an unreadable one, or one to another question, fails
        // the test instead of being skipped as over UDP.
        if (!takes(m_stream.mid(2, length), &response)) {
            fail(QStringLiteral("the server's answer over TCP could not be read"));
            return;
        }
        evaluate(response);
    }

    void evaluate(const DnsMessage::Response &response)
    {
        // Kept for the failure details even when the code is not an error.
        m_rcode = response.rcode;
        if (response.rcode != DnsMessage::NoError) {
            fail(rcodeText(response.rcode));
            return;
        }
        // The records of the type asked for, whatever aliases led to them.
        std::set<QString> seen;
        // Records of other types, such as the CNAMEs that lead to an A record, are left out; a
        // duplicate keeps only its first place.
        for (const DnsMessage::Record &record : response.answers)
            if (record.type == m_type && seen.insert(record.text).second)
                m_answers << record.text;
        if (m_answers.isEmpty()) {
            fail(QStringLiteral("no %1 record").arg(DnsMessage::typeName(m_type)));
            return;
        }
        const QString answers = QStringLiteral("answers ") + answerList();
        const QString expected = m_checks.expected.trimmed();
        bool found = expected.isEmpty();
        for (const QString &answer : m_answers)
            found = found || DnsRecordProbe::matches(m_type, answer, m_checks.expected);
        if (!found) {
            fail(answers + QStringLiteral(", expected ") + expected);
            return;
        }
        end(true, answers);
    }

    QString answerList() const
    {
        QStringList shown;
        // At most five answers are shown, each cut to 80 characters plus "...": seven answers give
        // "a, b, c, d, e and 2 more".
        for (const QString &answer : m_answers.mid(0, kAnswersShown))
            shown << (answer.size() > kAnswerShownLength ? answer.left(kAnswerShownLength) + QLatin1String("...")
                                                         : answer);
        QString text = shown.join(QLatin1String(", "));
        if (m_answers.size() > kAnswersShown)
            text += QStringLiteral(" and %1 more").arg(m_answers.size() - kAnswersShown);
        return text;
    }

    void fail(const QString &cause) { end(false, cause); }

    void end(bool pass, const QString &cause)
    {
        // The first outcome wins; later calls from timers, sockets or the lookup are dropped.
        if (m_done)
            return;
        m_done = true;
        m_deadline.stop();
        m_retry.stop();
        QString details;
        // Only a failure carries details, one "key: value" line each; the server and answer code
        // appear only once they are known.
        if (!pass) {
            QStringList lines;
            lines << QStringLiteral("question: %1 %2").arg(nameText(m_name), m_checks.type);
            if (!m_server.isNull())
                lines << QStringLiteral("server: %1 port %2").arg(m_server.toString()).arg(m_port);
            if (m_rcode >= 0)
                lines << QStringLiteral("answer code: %1").arg(m_rcode);
            for (const QString &answer : m_answers)
                lines << QStringLiteral("record: ") + answer;
            lines << QStringLiteral("cause: ") + cause;
            details = lines.join(QLatin1Char('\n'));
        }
        // Sockets close before finish(), which reports and schedules this Query for deletion; the
        // response time is -1 for a failure.
        closeSockets();
        m_probe->finish(this, pass, cause, pass ? m_clock.elapsed() : -1, details);
    }

    void closeDatagramSocket()
    {
        if (m_notifier) {
            // Disabling first stops further activations for a descriptor that is about to be
            // closed.
            m_notifier->setEnabled(false);
            m_notifier->deleteLater(); // this may run inside its own signal
        }
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void closeSockets()
    {
        closeDatagramSocket();
        if (m_tcp) {
            // Disconnecting before the abort keeps any signal the abort raises from reaching this
            // object's handlers.
            m_tcp->disconnect(this);
            m_tcp->abort();
            m_tcp->deleteLater();
        }
        m_tcp = nullptr;
    }

    DnsRecordProbe *m_probe;
    quint64 m_key;
    TestTicket m_ticket;
    QString m_host;
    DnsChecks m_checks;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_deadline;
    QTimer m_retry;
    // The wait before the next UDP resend, doubled after each send.
    int m_retryMs = 1000;
    quint16 m_type = 0;
    quint16 m_id = 0;
    QByteArray m_name;
    QByteArray m_query;
    QHostAddress m_server;
    quint16 m_port = 53;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTcpSocket *m_tcp = nullptr;
    QByteArray m_stream;
    // -1 until an answer with a code was read.
    int m_rcode = -1;
    QStringList m_answers;
    // Set once the test ended or was abandoned; checked so that no late event reports a second
    // time.
    bool m_done = false;
};

// ---- the probe -------------------------------------------------------------

DnsRecordProbe::DnsRecordProbe(MonitorEngine *engine) : m_engine(engine) {}

DnsRecordProbe::~DnsRecordProbe()
{
    // Queries are deleted at once here because the probe itself is going away; abandon() stops
    // their timers and sockets first.
    for (auto &entry : m_queries) {
        entry.second->abandon();
        delete entry.second;
    }
    m_queries.clear();
}

void DnsRecordProbe::cancelAll()
{
    // Deleted later: this may run inside one of their own handlers.
    auto queries = std::move(m_queries);
    // Clearing after the move leaves m_queries empty whatever state the moved-from map was left
    // in.
    m_queries.clear();
    for (auto &entry : queries) {
        entry.second->abandon();
        entry.second->deleteLater();
    }
}

void DnsRecordProbe::TestDnsRecord(int Index)
{
    // An unknown index returns without reporting anything.
    const ObserverObject *o = m_engine->object(Index);
    if (!o)
        return;
    const DnsChecks checks = m_checksLookup ? m_checksLookup(*o) : DnsChecks();
    const quint64 key = m_nextQuery++;
    auto *query = new Query(this, key, m_engine->testTicket(Index), o->record.target(), checks, m_timeoutMs);
    // The query is stored before start(), since start() can fail at once and call finish(), which
    // erases it by key.
    m_queries.emplace(key, query);
    query->start(m_resolvConf);
}

void DnsRecordProbe::finish(Query *query, bool pass, const QString &cause, qint64 responseMs, const QString &details)
{
    // deleteLater keeps the query alive for the host and ticket read below.
    m_queries.erase(query->key());
    query->deleteLater();
    const QString host = query->host();
    Outcome outcome;
    outcome.pass = pass;
    outcome.failMarker = QStringLiteral("DNS Record Error");
    outcome.failStatus = QStringLiteral("DNS Record Error");
    outcome.hostField = host;
    // The status reads for example "example.com DNS Record OK".
    const QString suffix = pass ? QStringLiteral(" DNS Record OK") : QStringLiteral(" DNS Record Error");
    outcome.statusField = host + suffix;
    outcome.methodName = QStringLiteral("DNS Record");
    outcome.alertSuffix = suffix;
    outcome.cause = cause;
    outcome.responseMs = responseMs;
    outcome.details = details;
    m_engine->ReportOutcome(query->ticket(), outcome);
}

QHostAddress DnsRecordProbe::systemServer(const QString &resolvConf)
{
    QFile file(resolvConf);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            // Lines are read up to 4096 bytes with whitespace simplified, so a tab after
            // "nameserver" also matches; the first address that parses wins.
            const QString line = QString::fromLatin1(file.readLine(4096)).simplified();
            if (!line.startsWith(QLatin1String("nameserver ")))
                continue;
            QHostAddress address;
            if (address.setAddress(line.section(u' ', 1, 1)))
                return address;
        }
    }
    // With no readable file and no usable nameserver line, the local host is asked.
    return QHostAddress(QHostAddress::LocalHost);
}

bool DnsRecordProbe::parseServer(const QString &text, QString *host, quint16 *port)
{
    const QString t = text.trimmed();
    QString h = t;
    QString portText;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0)
            return false;
        h = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            portText = rest.mid(1);
        }
    } else if (t.count(u':') == 1) {
        h = t.section(u':', 0, 0);
        portText = t.section(u':', 1);
    }
    h = h.trimmed();
    if (h.isEmpty() || h.contains(u' '))
        return false;
    quint16 p = 53;
    // "host:" gives an empty but not null port text, which fails toUInt and so the whole parse;
    // port 0 and values above 65535 are refused.
    if (!portText.isNull()) {
        bool ok = false;
        const uint value = portText.trimmed().toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return false;
        p = quint16(value);
    }
    *host = h;
    *port = p;
    return true;
}

bool DnsRecordProbe::matches(quint16 type, const QString &answer, const QString &expected)
{
    const QString want = expected.trimmed();
    switch (type) {
    case DnsMessage::A:
    case DnsMessage::AAAA: {
        QHostAddress a, b;
        // Addresses are compared as addresses, so "::1" matches "0:0:0:0:0:0:0:1"; text that is
        // not an address is compared ignoring case.
        if (a.setAddress(answer) && b.setAddress(want))
            return a.isEqual(b);
        return answer.compare(want, Qt::CaseInsensitive) == 0;
    }
    case DnsMessage::CNAME:
    case DnsMessage::NS:
        // Case and trailing dots are ignored: "NS1.Example.net." matches "ns1.example.net".
        return normalName(answer) == normalName(want);
    case DnsMessage::MX:
    case DnsMessage::SRV: {
        // The whole record ("10 mail.example.com"), or only the host it names;
        // for SRV also "host:port".
        const QStringList parts = answer.split(u' ');
        const QStringList wanted = want.simplified().split(u' ');
        // The MX answer "10 mail.example.com" matches "10 Mail.Example.com." field by field, and
        // "mail.example.com" through its last field alone.
        if (parts.size() == wanted.size()) {
            bool same = true;
            for (qsizetype i = 0; i < parts.size(); ++i)
                same = same && normalName(parts[i]) == normalName(wanted[i]);
            if (same)
                return true;
        }
        const QString target = normalName(parts.last());
        if (target == normalName(want))
            return true;
        // The SRV answer "10 5 5060 sip.example.com" splits into four fields, so
        // "sip.example.com:5060" matches through the port in the third field.
        return type == DnsMessage::SRV && parts.size() == 4 &&
               target + u':' + parts[2] == normalName(want);
    }
    default: // TXT: the text as it stands
        // TXT must equal the expected text, either trimmed or exactly as given.
        return answer == want || answer == expected;
    }
}
