#include "programoptions.h"

#include "core/ansitext.h"
#include "core/paths.h"
#include "core/storefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

const QString OptionGroup = QStringLiteral("Option");

// The Option group of the given settings, or of the user's own store. The
// group is entered here and left when the accessor goes away; QSettings
// creates it only when a value is first written into it.
class OptionGroupAccess
{
public:
    explicit OptionGroupAccess(QSettings *given)
    {
        if (!given) {
            m_own = std::make_unique<QSettings>(QStringLiteral("Velmora"), QStringLiteral("Sentrova"));
            given = m_own.get();
        }
        m_settings = given;
        m_settings->beginGroup(OptionGroup);
    }
    ~OptionGroupAccess() { m_settings->endGroup(); }
    OptionGroupAccess(const OptionGroupAccess &) = delete;
    OptionGroupAccess &operator=(const OptionGroupAccess &) = delete;

    // The stored text of a value; a null QString when the value is absent.
    QString text(const char *key) const
    {
        const QVariant v = m_settings->value(QLatin1String(key));
        if (!v.isValid())
            return QString();
        // An INI value holding a comma comes back as a list; it is still
        // one text.
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList().join(QLatin1String(", "));
        QString s = v.toString();
        if (s.isNull())
            s = QLatin1String(""); // present but empty stays distinct from absent
        return s;
    }
    QString text(const char *key, const QString &fallback) const
    {
        const QString s = text(key);
        return s.isNull() ? fallback : s;
    }
    int integer(const char *key, int fallback) const
    {
        const QString s = text(key);
        return s.isNull() ? fallback : OptionText::toInt(s, fallback);
    }
    bool boolean(const char *key, bool fallback) const
    {
        const QString s = text(key);
        return s.isNull() ? fallback : OptionText::toBool(s, fallback);
    }

    bool has(const char *key) const { return m_settings->contains(QLatin1String(key)); }
    QSettings *settings() const { return m_settings; }

private:
    std::unique_ptr<QSettings> m_own;
    QSettings *m_settings = nullptr;
};

// ---- the options file as text ------------------------------------------------

// The options file read line by line, independently of QSettings, to see
// whether QSettings read every value it holds. Keys are "group/key" as
// QSettings names them (keys before any group, or in [General], without a
// group); values are the raw text after "=", trimmed.
struct IniScan {
    bool wellFormed = true; // every line a group, a value, a comment or blank; no key twice
    QHash<QString, QString> values;
};

QString unescapeIniName(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        bool ok = false;
        if (c == u'%' && i + 5 < n && text.at(i + 1) == u'U') {
            const uint code = text.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 5;
                continue;
            }
        }
        if (c == u'%' && i + 2 < n) {
            const uint code = text.mid(i + 1, 2).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

IniScan scanIni(const QByteArray &bytes)
{
    IniScan scan;
    QString group;
    const QString text = QString::fromUtf8(bytes);
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#'))
            continue;
        if (t.startsWith(u'[')) {
            if (!t.endsWith(u']') || t.size() < 3) {
                scan.wellFormed = false;
                continue;
            }
            group = unescapeIniName(t.mid(1, t.size() - 2).toString());
            if (group.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                group.clear();
            continue;
        }
        const qsizetype eq = t.indexOf(u'=');
        if (eq <= 0) {
            scan.wellFormed = false;
            continue;
        }
        const QString key = unescapeIniName(t.left(eq).trimmed().toString());
        const QString full = group.isEmpty() ? key : group + QLatin1Char('/') + key;
        if (scan.values.contains(full))
            scan.wellFormed = false;
        scan.values.insert(full, t.mid(eq + 1).trimmed().toString());
    }
    return scan;
}

// Whether QSettings read the file as the file reads: no format error, every
// line understood, and every value the file holds among the keys QSettings
// found (a stray quote makes QSettings swallow the lines after it). The
// settings must have read nothing but the file: their status never goes
// back to NoError once an error was met.
bool readsCleanly(QSettings &settings, const IniScan &scan)
{
    if (settings.status() != QSettings::NoError || !scan.wellFormed)
        return false;
    // Every key of the file, whatever group the caller is in.
    const QString group = settings.group();
    for (qsizetype levels = group.isEmpty() ? 0 : group.count(QLatin1Char('/')) + 1; levels > 0; --levels)
        settings.endGroup();
    const QStringList keys = settings.allKeys();
    if (!group.isEmpty())
        settings.beginGroup(group);
    if (keys.size() != scan.values.size())
        return false;
    for (const QString &k : keys)
        if (!scan.values.contains(k))
            return false;
    return true;
}

// A private working copy, which needs no sync: it is read back at once and
// then thrown away.
bool writeScratch(const QString &path, const QByteArray &bytes, QString *reason = nullptr)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return true;
    }
    if (reason)
        *reason = file.errorString();
    return false;
}

// The same for bytes, read by settings of their own from a private copy.
bool bytesReadCleanly(const QByteArray &bytes, const IniScan &scan)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("options.conf"));
    if (!scratch.isValid() || !writeScratch(copy, bytes))
        return scan.wellFormed; // no second reading to compare with
    QSettings settings(copy, QSettings::IniFormat);
    return readsCleanly(settings, scan);
}

// What this run knows about an options file that did not read cleanly,
// per file: the content it was about, whether that was said, and whether
// the file was kept as .bak.
struct DamagedFile {
    QByteArray digest;
    bool said = false;
    bool kept = false;
};

QMutex &damageMutex()
{
    static QMutex m;
    return m;
}

QHash<QString, DamagedFile> &damageRecord()
{
    static QHash<QString, DamagedFile> record;
    return record;
}

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The entry of this file for this content (a new one when the content
// changed since).
DamagedFile &damageEntry(const QString &path, const QByteArray &bytes)
{
    DamagedFile &d = damageRecord()[path];
    const QByteArray digest = digestOf(bytes);
    if (d.digest != digest)
        d = DamagedFile{digest, false, false};
    return d;
}

QString damageMessage(const QString &path)
{
    return QStringLiteral("The program options in %1 did not read cleanly: some options may have their default "
                          "values, and a mail that logs in waits until the security setting is chosen again. "
                          "The file is kept as %2.bak before it is written again; the window placement is not "
                          "saved until the options are saved with OK.")
        .arg(QDir::toNativeSeparators(path), QFileInfo(path).fileName());
}

// The options file's bytes; empty when it does not exist. A file that cannot
// be read is reported as such.
std::optional<QByteArray> optionsBytes(const QString &path, QString *reason)
{
    const StoreFile::ReadResult r = StoreFile::readWhole(path, ProgramOptions::TemplateFileMaxBytes);
    if (r.status == StoreFile::ReadResult::Read)
        return r.bytes;
    if (r.status == StoreFile::ReadResult::Missing)
        return QByteArray();
    if (reason)
        *reason = r.reason;
    return std::nullopt;
}

// ---- writing the options -------------------------------------------------------

// The values one save puts into the Option group: a text, or nothing for a
// value to remove.
using OptionEdits = std::vector<std::pair<QString, std::optional<QString>>>;

enum class EditScope {
    WindowPlacement, // never rewrites a file that would change elsewhere
    Options,         // the user's OK: a damaged file is kept as .bak first
};

// Gives a rewritten file a time later than the one it replaces. QSettings
// knows a file has changed by its size and its time in milliseconds, so
// two versions of one size written within a millisecond would look alike
// to a settings object that read the first.
void advanceTime(const QByteArray &native, const struct stat &before)
{
    struct stat now {};
    if (::stat(native.constData(), &now) != 0)
        return;
    const auto ms = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (ms(now.st_mtim) > ms(before.st_mtim))
        return;
    const qint64 next = ms(before.st_mtim) + 1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(next / 1000), long(next % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, native.constData(), times, 0);
}

// Writes the edits into the options file. QSettings turns the file's text
// plus the edits into the new text, in a private copy, so the bytes are
// those QSettings itself would write; the file is then replaced by
// StoreFile::write, which checks every byte and the sync, so a full disk
// leaves the old file as it was (QSettings' own save would rename a
// cut-off file over it).
bool commitEdits(QSettings *settings, const OptionEdits &edits, EditScope scope, QString *error)
{
    settings->sync(); // the object's own unsaved values first, as before
    const QString path = settings->fileName();
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Cannot write the program options to %1: %2")
                         .arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    QString reason;
    const std::optional<QByteArray> old = optionsBytes(path, &reason);
    if (!old)
        return fail(reason);

    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(QStringLiteral("no temporary folder for the new text (%1)").arg(scratch.errorString()));
    const QString copy = scratch.filePath(QStringLiteral("options.conf"));
    if (!writeScratch(copy, *old, &reason))
        return fail(reason);
    QByteArray next;
    bool cleanBefore = true;
    QHash<QString, QVariant> drafted; // every value the new text must hold
    {
        QSettings draft(copy, QSettings::IniFormat);
        cleanBefore = readsCleanly(draft, scanIni(*old));
        draft.beginGroup(OptionGroup);
        for (const auto &[key, value] : edits) {
            if (value)
                draft.setValue(key, *value);
            else
                draft.remove(key);
        }
        draft.endGroup();
        draft.sync();
        if (draft.status() != QSettings::NoError && cleanBefore)
            return fail(QStringLiteral("the new text could not be made"));
        for (const QString &key : draft.allKeys())
            drafted.insert(key, draft.value(key));
    }
    const std::optional<QByteArray> made = optionsBytes(copy, &reason);
    if (!made)
        return fail(reason);
    next = *made;
    {
        // Read back by settings that never saw it: a draft cut short (a full
        // temporary folder) lacks values.
        const QString check = scratch.filePath(QStringLiteral("check.conf"));
        if (!writeScratch(check, next, &reason))
            return fail(reason);
        QSettings reread(check, QSettings::IniFormat);
        const QStringList keys = reread.allKeys();
        if (keys.size() != drafted.size())
            return fail(QStringLiteral("the new text could not be made"));
        for (const QString &key : keys)
            if (!drafted.contains(key) || drafted.value(key) != reread.value(key))
                return fail(QStringLiteral("the new text could not be made"));
    }

    // The new text must hold every edit (a draft cut short by a full
    // temporary folder would not), and nothing else may change.
    IniScan before = scanIni(*old);
    IniScan after = scanIni(next);
    for (const auto &[key, value] : edits) {
        const QString full = OptionGroup + QLatin1Char('/') + key;
        before.values.remove(full);
        if (after.values.contains(full) != value.has_value())
            return fail(QStringLiteral("the new text could not be made"));
        after.values.remove(full);
    }
    const bool clean = cleanBefore && before.values == after.values;

    if (!clean) {
        QMutexLocker lock(&damageMutex());
        DamagedFile &damage = damageEntry(path, *old);
        if (scope == EditScope::WindowPlacement) {
            if (error)
                *error = damageMessage(path);
            return false;
        }
        if (!damage.kept) {
            if (!StoreFile::keepBackup(path, &reason))
                return fail(QStringLiteral("the file did not read cleanly and cannot be kept as %1.bak (%2)")
                                .arg(QFileInfo(path).fileName(), reason));
            damage.kept = true;
        }
    }

    const QByteArray native = QFile::encodeName(path);
    struct stat before_ {};
    const bool existed = ::stat(native.constData(), &before_) == 0;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!StoreFile::write(path, next, &reason))
        return fail(reason);
    if (existed)
        advanceTime(native, before_);
    settings->sync(); // reads the new file
    return true;
}

} // namespace

QStringList ProgramOptions::defaultMessageTemplate()
{
    return {
        QStringLiteral("Hello"),
        QString(),
        QStringLiteral("This is message from Velmora Sentrova:"),
        QString(),
        QStringLiteral("Host name or IP address : %HostName%"),
        QStringLiteral("Status      : %STATUS%"),
        QStringLiteral("Date Time: %DATETIME%"),
        QStringLiteral("Test         : %TestMethod%"),
        QString(),
        QStringLiteral("Comment : %Comment%"),
        QString(),
        QStringLiteral("Best Regards"),
    };
}

quint16 ProgramOptions::mailPort(const QString &portText)
{
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    return ok ? quint16(quint32(port) & 0xFFFF) : quint16(25);
}

QString ProgramOptions::proposedPort(int security)
{
    switch (security) {
    case SecurityStartTls:
        return QStringLiteral("587");
    case SecurityTls:
        return QStringLiteral("465");
    default:
        return QLatin1String(DefaultSmtpPort);
    }
}

QString ProgramOptions::mailHeldReason() const
{
    if (SmtpSecurity != SecurityUnknown || SmtpUser.isEmpty())
        return QString();
    return QStringLiteral("The mail security setting could not be read; a mail that logs in waits until it is "
                          "chosen again under Program options, Mail server.");
}

QString OptionsLocation::templatePath() const
{
    return templateFile.isEmpty() ? Paths::dataFile(QStringLiteral("email.dat")) : templateFile;
}

namespace OptionText
{

int toInt(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : fallback;
}

bool toBool(const QString &text, bool fallback)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v != 0 : fallback;
}

QString fromInt(int value)
{
    return QString::number(value);
}

QString fromBool(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QStringList splitLines(const QByteArray &bytes)
{
    QStringList lines;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n')
            continue;
        lines << Ansi::toUnicode(p + start, i - start);
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << Ansi::toUnicode(p + start, n - start);
    return lines;
}

QByteArray joinLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        out += Ansi::fromUnicode(line);
        out += "\r\n";
    }
    return out;
}

} // namespace OptionText

bool LoadProgramOptions(ProgramOptions &o, const OptionsLocation &where, QString *problem)
{
    QStringList told;
    auto result = [&](bool templateRead) {
        if (problem && !told.isEmpty())
            *problem = told.join(QLatin1Char('\n'));
        return templateRead && told.isEmpty();
    };
    {
        const OptionGroupAccess g(where.settings);
        o.SmtpServer = g.text(ProgramOptions::SmtpServerKey, QString());
        o.SmtpPort = g.text(ProgramOptions::SmtpPortKey, QLatin1String(ProgramOptions::DefaultSmtpPort));
        o.MailFrom = g.text(ProgramOptions::MailFromKey, QLatin1String(ProgramOptions::DefaultMailFrom));
        o.MailTo = g.text(ProgramOptions::MailToKey, QLatin1String(ProgramOptions::DefaultMailTo));
        o.MailSubject = g.text(ProgramOptions::MailSubjectKey, QLatin1String(ProgramOptions::DefaultMailSubject));
        o.AutoStart = g.boolean(ProgramOptions::AutoStartKey, false);
        o.MinimizeToTray = g.boolean(ProgramOptions::MinimizeToTrayKey, false);
        o.AlertAfterBadAttempts = g.boolean(ProgramOptions::AlertAfterKey, false);
        // Mail security, login and alert style; out-of-range numbers read
        // as the defaults.
        // A stored setting that is no setting is unknown, never None: None
        // would let the password out without TLS.
        const QString securityText = g.text(ProgramOptions::SmtpSecurityKey);
        const int security = securityText.isNull() ? int(ProgramOptions::SecurityNone)
                                                   : OptionText::toInt(securityText, ProgramOptions::SecurityUnknown);
        o.SmtpSecurity = security >= ProgramOptions::SecurityNone && security <= ProgramOptions::SecurityTls
                             ? security
                             : int(ProgramOptions::SecurityUnknown);
        o.SmtpUser = g.text(ProgramOptions::SmtpUserKey, QString());
        o.SmtpAcceptUntrusted = g.boolean(ProgramOptions::SmtpAcceptUntrustedKey, false);
        const int style = g.integer(ProgramOptions::AlertStyleKey, ProgramOptions::AlertBoxes);
        o.AlertStyle = style >= ProgramOptions::AlertBoxes && style <= ProgramOptions::AlertBoth
                           ? style
                           : int(ProgramOptions::AlertBoxes);
        o.ServeMetrics = g.boolean(ProgramOptions::ServeMetricsKey, false);
        o.MetricsPort = g.text(ProgramOptions::MetricsPortKey, QLatin1String(ProgramOptions::DefaultMetricsPort));
        const auto bounded = [&](const char *key, int fallback, int min, int max) {
            const int v = g.integer(key, fallback);
            return v >= min && v <= max ? v : fallback;
        };
        o.ResumeGraceSeconds = bounded(ProgramOptions::ResumeGraceKey, ProgramOptions::DefaultResumeGraceSeconds, 0,
                                       ProgramOptions::MaxResumeGraceSeconds);
        o.HistoryRawDays = bounded(ProgramOptions::HistoryRawDaysKey, ProgramOptions::DefaultHistoryRawDays,
                                   ProgramOptions::MinHistoryRawDays, ProgramOptions::MaxHistoryRawDays);
        o.HistoryCapMb = bounded(ProgramOptions::HistoryCapKey, ProgramOptions::DefaultHistoryCapMb,
                                 ProgramOptions::MinHistoryCapMb, ProgramOptions::MaxHistoryCapMb);

        // The file as text against what QSettings reads of it.
        const QString path = g.settings()->fileName();
        const std::optional<QByteArray> bytes = optionsBytes(path, nullptr);
        const IniScan scan = scanIni(bytes.value_or(QByteArray()));
        if (bytes && !bytes->isEmpty() && !bytesReadCleanly(*bytes, scan)) {
            // A security value the file holds but the reading lost or
            // changed is unknown.
            for (auto it = scan.values.cbegin(); it != scan.values.cend(); ++it) {
                if (it.key().section(QLatin1Char('/'), -1) != QLatin1String(ProgramOptions::SmtpSecurityKey))
                    continue;
                if (securityText.isNull() || securityText.trimmed() != it.value())
                    o.SmtpSecurity = ProgramOptions::SecurityUnknown;
            }
            QMutexLocker lock(&damageMutex());
            DamagedFile &damage = damageEntry(path, *bytes);
            if (!damage.said) {
                damage.said = true;
                told << damageMessage(path);
            }
        }
    }

    // Only a regular file is read (a pipe in its place would block the
    // start), and only up to a size no message template comes near (an
    // endless device would take all memory).
    const QString path = where.templatePath();
    const StoreFile::ReadResult read = StoreFile::readWhole(path, ProgramOptions::TemplateFileMaxBytes);
    switch (read.status) {
    case StoreFile::ReadResult::Missing:
        return result(true); // the template in force stays
    case StoreFile::ReadResult::Read:
        o.MessageTemplate = OptionText::splitLines(read.bytes);
        return result(true);
    default:
        told << QStringLiteral("Cannot read the message template %1: %2").arg(path, read.reason);
        return result(false);
    }
}

bool CancelProgramOptions(ProgramOptions &options, const OptionsLocation &where, QString *problem)
{
    return LoadProgramOptions(options, where, problem);
}

bool SaveProgramOptions(const ProgramOptions &o, const OptionsLocation &where, QString *error)
{
    {
        OptionGroupAccess g(where.settings);
        OptionEdits edits;
        auto write = [&](const char *key, const QString &value) { edits.emplace_back(QLatin1String(key), value); };
        auto remove = [&](const char *key) { edits.emplace_back(QLatin1String(key), std::nullopt); };
        auto writeUnlessDefault = [&](const char *key, const QString &value, bool isDefault) {
            if (isDefault)
                remove(key);
            else
                write(key, value);
        };
        write(ProgramOptions::SmtpServerKey, o.SmtpServer);
        write(ProgramOptions::SmtpPortKey, o.SmtpPort);
        write(ProgramOptions::MailFromKey, o.MailFrom);
        write(ProgramOptions::MailToKey, o.MailTo);
        write(ProgramOptions::MailSubjectKey, o.MailSubject);
        write(ProgramOptions::AutoStartKey, OptionText::fromBool(o.AutoStart));
        write(ProgramOptions::MinimizeToTrayKey, OptionText::fromBool(o.MinimizeToTray));
        if (o.AlertAfterBadAttempts)
            write(ProgramOptions::AlertAfterKey, OptionText::fromBool(true));
        else
            remove(ProgramOptions::AlertAfterKey);
        // The values this build adds are written only when they differ from
        // their defaults, so that a user who keeps the defaults keeps the
        // Option group exactly as it always was. The password is never here.
        // A security setting that could not be read stays as stored until
        // the user chooses one.
        if (o.SmtpSecurity != ProgramOptions::SecurityUnknown)
            writeUnlessDefault(ProgramOptions::SmtpSecurityKey, OptionText::fromInt(o.SmtpSecurity),
                               o.SmtpSecurity == ProgramOptions::SecurityNone);
        writeUnlessDefault(ProgramOptions::SmtpUserKey, o.SmtpUser, o.SmtpUser.isEmpty());
        writeUnlessDefault(ProgramOptions::SmtpAcceptUntrustedKey, OptionText::fromBool(o.SmtpAcceptUntrusted),
                           !o.SmtpAcceptUntrusted);
        writeUnlessDefault(ProgramOptions::AlertStyleKey, OptionText::fromInt(o.AlertStyle),
                           o.AlertStyle == ProgramOptions::AlertBoxes);
        writeUnlessDefault(ProgramOptions::ResumeGraceKey, OptionText::fromInt(o.ResumeGraceSeconds),
                           o.ResumeGraceSeconds == ProgramOptions::DefaultResumeGraceSeconds);
        writeUnlessDefault(ProgramOptions::HistoryRawDaysKey, OptionText::fromInt(o.HistoryRawDays),
                           o.HistoryRawDays == ProgramOptions::DefaultHistoryRawDays);
        writeUnlessDefault(ProgramOptions::HistoryCapKey, OptionText::fromInt(o.HistoryCapMb),
                           o.HistoryCapMb == ProgramOptions::DefaultHistoryCapMb);
        if (o.ServeMetrics || g.has(ProgramOptions::ServeMetricsKey)) {
            write(ProgramOptions::ServeMetricsKey, OptionText::fromBool(o.ServeMetrics));
            write(ProgramOptions::MetricsPortKey, o.MetricsPort);
        }
        if (!commitEdits(g.settings(), edits, EditScope::Options, error))
            return false;
    }

    const QString path = where.templatePath();
    QString reason;
    if (!StoreFile::write(path, OptionText::joinLines(o.MessageTemplate), &reason)) {
        if (error)
            *error = QStringLiteral("Cannot write the message template %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

WindowPlacement LoadWindowPlacement(const OptionsLocation &where)
{
    const OptionGroupAccess g(where.settings);
    WindowPlacement wp;
    wp.Width = g.integer(WindowPlacement::WidthKey, wp.Width);
    wp.Height = g.integer(WindowPlacement::HeightKey, wp.Height);
    wp.Left = g.integer(WindowPlacement::LeftKey, wp.Left);
    wp.Top = g.integer(WindowPlacement::TopKey, wp.Top);
    const int state = g.integer(WindowPlacement::WinStateKey, wp.WinState);
    if (state >= WindowPlacement::Normal && state <= WindowPlacement::Maximized)
        wp.WinState = state;
    return wp;
}

bool SaveWindowPlacement(const WindowPlacement &wp, const OptionsLocation &where, QString *problem)
{
    OptionGroupAccess g(where.settings);
    OptionEdits edits;
    auto write = [&](const char *key, int value) { edits.emplace_back(QLatin1String(key), OptionText::fromInt(value)); };
    if (wp.WinState == WindowPlacement::Normal) {
        write(WindowPlacement::WidthKey, wp.Width);
        write(WindowPlacement::HeightKey, wp.Height);
        write(WindowPlacement::LeftKey, wp.Left);
        write(WindowPlacement::TopKey, wp.Top);
    }
    write(WindowPlacement::WinStateKey, wp.WinState);
    return commitEdits(g.settings(), edits, EditScope::WindowPlacement, problem);
}
