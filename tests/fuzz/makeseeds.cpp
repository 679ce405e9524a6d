// Writes the seed corpus of every harness into the folder named on the
// command line, one sub-folder per harness. The store seeds are written by
// the project's own savers, so they are exactly the files the program
// writes; the HTTP and SMTP seeds are answers as servers give them.
#include "alerts/alertprofile.h"
#include "core/binaryio.h"
#include "core/projectfile.h"
#include "core/records.h"
#include "eventlog/eventlog.h"
#include "schedules/schedulestore.h"
#include "settings/programoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdio>

namespace {

// Root folder taken from the command line in main; every seed path is built under it, so it must
// be set before any seed function runs.
QString g_root;
// Counted by put and check instead of stopping at the first failure, so every other seed is still
// written; main then exits with 1.
int g_failures = 0;

// Creates the harness sub-folder on every call, so a saver given the path always finds its folder.
QString seedPath(const QString &harness, const QString &name)
{
    QDir().mkpath(QDir(g_root).filePath(harness));
    return QDir(QDir(g_root).filePath(harness)).filePath(name);
}

void put(const QString &harness, const QString &name, const QByteArray &bytes)
{
    QFile f(seedPath(harness, name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", qPrintable(harness), qPrintable(name));
        ++g_failures;
    }
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "saver failed: %s\n", what);
        ++g_failures;
    }
}

// One ASCII text and three beyond it; the last holds a character above U+FFFF, which takes two
// UTF-16 units, so savers meet multi-byte and surrogate-pair text.
const QStringList kTexts{
    QStringLiteral("host.example"),
    QStringLiteral("Gr\u00fc\u00dfe \u20ac"),
    QStringLiteral("\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b"),
    QStringLiteral("\u76e3\u8996 \U0001F600"),
};

// Builds one record per kind from okPing to okDatabase, cycling through the four texts by kind,
// and writes them as whole, empty and single-record projects.
void projectSeeds()
{
    std::vector<ObserverRecord> records;
    for (qint32 kind = okPing; kind <= okDatabase; ++kind) {
        ObserverRecord r = Records::newRecord(kind);
        r.setTarget(kTexts.at(kind % kTexts.size()));
        r.Comment = kTexts.at((kind + 1) % kTexts.size());
        r.AlertProfileName = QStringLiteral("Profile");
        r.ScheduleName = QStringLiteral("Night");
        r.LastResult = QStringLiteral("OK");
        r.IntervalMin = kind;
        r.IntervalSec = 30;
        records.push_back(r);
    }
    // A record with Kind 12 and otherwise default fields, added after the loop's kinds.
    ObserverRecord unknown;
    unknown.Kind = 12;
    records.push_back(unknown);
    // Pointers into records stay valid only while the vector does not grow, which is why they are
    // gathered again after dns is pushed.
    std::vector<const ObserverRecord *> all;
    for (const ObserverRecord &r : records)
        all.push_back(&r);
    put("snv", "every-kind.snv", ProjectFormat::encode(all));
    put("snv", "empty.snv", ProjectFormat::encode({}));
    put("snv", "one-ping.snv", ProjectFormat::encode({all.front()}));

    // Objects with identities and extra settings, among them a DNS Record
    // object (a kind without a parameter record, defined by its settings
    // alone), and the same project followed by a block of a newer version.
    for (ObserverRecord &r : records)
        r.Identity = QUuid::createUuid();
    // The front record is the first one the loop made, the okPing record.
    records.front().ExtraSettings = {{"ping.echoes", "5"}, {"ping.loss", "20"}};
    records.at(okUrl - 1).ExtraSettings = {{"url.status", "200-299,401"}, {"url.keyword", kTexts.at(2)}};
    ObserverRecord dns;
    dns.Kind = 9;
    dns.Identity = QUuid::createUuid();
    dns.ExtraSettings = {{"dns.name", "example.test"}, {"dns.type", "MX"}, {"dns.expect", "mail.example.test"}};
    records.push_back(dns);
    // push_back of dns may have moved every record, so the old pointers are dropped and taken
    // afresh.
    all.clear();
    for (const ObserverRecord &r : records)
        all.push_back(&r);
    put("snv", "extension.snv", ProjectFormat::encode(all));
    // The newer block is "snvextra", eight field bytes, four CRC bytes and the payload: with this
    // 27-byte payload, 8 + 8 + 4 + 27 = 47 bytes.
    const QByteArray payload("settings of a later version");
    // The first int32 of the fields is 2 and the second is the payload length.
    QByteArray fields(8, '\0');
    Bin::putInt32(fields, 0, 2);
    Bin::putInt32(fields, 4, qint32(payload.size()));
    QByteArray crc(4, '\0');
    // The CRC of the eight field bytes is passed as the starting value of the payload's CRC.
    Bin::putInt32(crc, 0, qint32(Bin::crc32(payload.constData(), payload.size(), Bin::crc32(fields.constData(), 8))));
    put("snv", "extension-newer.snv", ProjectFormat::encode(all, {QByteArray("snvextra") + fields + crc + payload}));
}

// Two profiles: the loop sets every action of profile 0, with the second argument true for even
// action numbers, and the two parameters go one to each profile; a profile list with nothing added
// is saved as well.
void profileSeeds()
{
    AlertProfileList list(seedPath("profile", "two.dat"));
    list.addProfile(QStringLiteral("Server down"));
    list.addProfile(kTexts.at(2));
    for (int a = 0; a < AlertActionCount; ++a)
        list.setAction(0, a % 2 == 0, a, true);
    list.setParameter(0, false, aaSendEMail, QStringLiteral("ops@example.com"));
    list.setParameter(1, true, aaPlaySound, QStringLiteral("/usr/share/sounds/") + kTexts.at(3));
    check(list.save(), "profile.dat");
    AlertProfileList empty(seedPath("profile", "empty.dat"));
    check(empty.save(), "empty profile.dat");
}

// Three schedules: the first has a range checked, the second a range inverted, the third is left
// as created; an empty list is saved too.
void scheduleSeeds()
{
    ScheduleList list;
    list.New(QStringLiteral("Night"));
    list.New(kTexts.at(1));
    list.New(kTexts.at(3));
    list.CheckSelected(0, {1, 1}, {5, 31});
    list.InvertSelected(1, {6, 1}, {7, 15});
    check(list.SaveSchedules(seedPath("schedule", "three.dat")), "Schedule.dat");
    ScheduleList empty;
    check(empty.SaveSchedules(seedPath("schedule", "empty.dat")), "empty Schedule.dat");
}

// Lines split by ";;", among them one with more fields than the rest and one empty line, so the
// log reader meets entries of other shapes.
void logSeeds()
{
    EventLog log;
    log.appendLine(QStringLiteral("05.03.2005 14:03:07;;Sentrova Started;;Start;;Inner"));
    for (const QString &t : kTexts)
        log.appendLine(QStringLiteral("05.03.2005 14:03:08;;%1;;%1 Ping Error;;Ping").arg(t));
    log.appendLine(QStringLiteral("05.03.2005 14:05:10;;a;;b;;c;;d;;e"));
    log.appendLine(QString());
    log.appendLine(QStringLiteral("05.03.2005 14:05:10;;Sentrova Stopped;;Stop;;Inner"));
    check(log.SaveEventLog(seedPath("datalog", "data.log")), "data.log");
}

void templateSeeds()
{
    // The ini file is only somewhere for SaveProgramOptions to write; the seed is the template
    // file at the seed path, and the ini is removed afterwards.
    QSettings settings(QDir(g_root).filePath("options.ini"), QSettings::IniFormat);
    ProgramOptions o;
    check(SaveProgramOptions(o, OptionsLocation{&settings, seedPath("email", "default.dat")}), "email.dat");
    o.MessageTemplate << kTexts;
    check(SaveProgramOptions(o, OptionsLocation{&settings, seedPath("email", "texts.dat")}), "email.dat texts");
    QFile::remove(QDir(g_root).filePath("options.ini"));
}

// Options files as the program writes them: the defaults with a window
// placement, and every value this build adds switched on.
void optionsSeeds()
{
    // The template lies outside every harness folder and is removed at the end, so it never
    // becomes a seed.
    const QString templ = QDir(g_root).filePath("email.dat");
    {
        QSettings settings(seedPath("options", "defaults.ini"), QSettings::IniFormat);
        check(SaveProgramOptions(ProgramOptions{}, OptionsLocation{&settings, templ}), "default options");
        check(SaveWindowPlacement(WindowPlacement{}, OptionsLocation{&settings, templ}), "placement");
    }
    {
        QSettings settings(seedPath("options", "everything.ini"), QSettings::IniFormat);
        ProgramOptions o;
        o.SmtpServer = QStringLiteral("mail.example.com");
        o.MailSubject = QStringLiteral("Alert, urgent \"now\"");
        o.SmtpSecurity = ProgramOptions::SecurityStartTls;
        o.SmtpUser = kTexts.value(0);
        o.SmtpAcceptUntrusted = true;
        o.AlertStyle = ProgramOptions::AlertBoth;
        o.AlertAfterBadAttempts = true;
        o.ServeMetrics = true;
        check(SaveProgramOptions(o, OptionsLocation{&settings, templ}), "options");
    }
    QFile::remove(templ);
}

// An HTTP seed is one control byte (how the answer is cut into pieces, how
// much body is read, whether the peer closes after it) and the answer.
void httpSeeds()
{
    const char wholeBody = 0x03;          // pieces of 4, the whole body
    const char closed = char(0x80 | 0x06); // pieces of 7, the peer closes
    const char limited = 0x11 | 0x40;      // pieces of 2, 64 body bytes, 16 kept
    // The control byte goes first and the answer follows, as fuzz_http expects; 0x11 | 0x40 is
    // 0x51, so the piece size is 1 + 1 = 2, the limit is 0x10 * 4 = 64 and the 0x40 bit keeps 16.
    auto seed = [](const char *name, char control, const QByteArray &answer) {
        put("http", QString::fromLatin1(name), control + answer);
    };
    seed("ok.txt", wholeBody, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello");
    seed("keep-alive.txt", wholeBody,
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nSet-Cookie: a=b; Path=/\r\nContent-Length: 2\r\n\r\nok");
    seed("chunked.txt", wholeBody,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n");
    seed("redirect.txt", wholeBody,
         "HTTP/1.0 302 Found\r\nLocation: http://fuzz.invalid/next\r\nContent-Length: 0\r\n\r\n");
    seed("interim.txt", wholeBody, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    seed("not-found.txt", closed, "HTTP/1.0 404 Not Found\r\n\r\nmissing");
    seed("folded.txt", closed, "HTTP/1.0 200 OK\r\nX-Long: a\r\n  b\r\n\r\n");
    // The first length, 2147483648, is one above the largest qint32, and the second one disagrees
    // with it.
    seed("conflicting-length.txt", wholeBody,
         "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\nContent-Length: 5\r\n\r\nhello");
    seed("short-body.txt", closed, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    // The chunk size is hex 100, that is 256 bytes, four times the limit of 64.
    seed("over-the-limit.txt", limited,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + QByteArray(256, 'x') + "\r\n0\r\n\r\n");
}

void smtpSeeds()
{
    put("smtp", "accepted.txt",
        "220 mail.example ESMTP\r\n250-mail.example\r\n250 8BITMIME\r\n250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n"
        "354 End data with <CR><LF>.<CR><LF>\r\n250 2.0.0 Ok: queued\r\n221 2.0.0 Bye\r\n");
    put("smtp", "refused.txt", "554 5.7.1 No thanks\r\n");
    put("smtp", "bad-recipient.txt", "220 ok\r\n250 ok\r\n250 ok\r\n550 5.1.1 No such user\r\n221 bye\r\n");
    put("smtp", "garbage.txt", "hello there\r\n");
    put("smtp", "multiline.txt", "220-first\r\n220-second\r\n220 last\r\n250 ok\r\n");
    // Lines for the STARTTLS run with a login: greeting, EHLO, TLS ready, second EHLO, two 334
    // prompts and acceptance, then a 450 among the later replies.
    put("smtp", "starttls-login.txt",
        "220 mail.example ESMTP\r\n250-mail.example\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n220 2.0.0 Ready\r\n"
        "250-mail.example\r\n250 AUTH LOGIN\r\n334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 2.7.0 ok\r\n250 ok\r\n"
        "450 4.2.0 busy\r\n250 ok\r\n354 go\r\n250 queued\r\n221 bye\r\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Exit code 2 marks wrong usage, apart from 1 for a failed seed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    projectSeeds();
    profileSeeds();
    scheduleSeeds();
    logSeeds();
    templateSeeds();
    optionsSeeds();
    httpSeeds();
    smtpSeeds();
    return g_failures == 0 ? 0 : 1;
}
