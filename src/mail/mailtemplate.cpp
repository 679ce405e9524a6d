#include "mailtemplate.h"

#include <QLocale>
#include <QUuid>

#include <cstdlib>

namespace
{

// Upper-cases the letters a to z only, so that every other character keeps
// its place and a position found in the result is a position in the line.
QString upperAsciiLetters(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - (u'a' - u'A')));
    }
    return out;
}

} // namespace

namespace MailTemplate
{

QString fillLine(const QString &line, const Placeholders &v)
{
    struct Item {
        QLatin1String name;
        const QString *value;
    };
    const Item items[] = {
        {QLatin1String("%HOSTNAME%"), &v.hostName}, {QLatin1String("%STATUS%"), &v.status},
        {QLatin1String("%DATETIME%"), &v.dateTime}, {QLatin1String("%TESTMETHOD%"), &v.testMethod},
        {QLatin1String("%COMMENT%"), &v.comment},
    };
    QString out = line;
    for (const Item &item : items) {
        const qsizetype at = upperAsciiLetters(out).indexOf(item.name);
        if (at < 0)
            continue;
        out.remove(at, item.name.size());
        out.insert(at, *item.value);
    }
    return out;
}

QStringList fillTemplate(const QStringList &lines, const Placeholders &values)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines)
        out << fillLine(line, values);
    return out;
}

QString rfc5322Date(const QDateTime &when)
{
    // English day and month names whatever the locale, and the zone as
    // +hhmm or -hhmm.
    const QLocale c = QLocale::c();
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return c.toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QStringList mailHeaders(const QDateTime &when, const QString &fromAddress)
{
    QString domain = fromAddress.section(QLatin1Char('@'), -1).trimmed();
    // Only characters an address's domain may hold; anything else (or no
    // domain at all) gives a name of our own.
    bool plain = !domain.isEmpty() && fromAddress.contains(QLatin1Char('@'));
    for (QChar ch : domain)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 0x80) && ch != u'.' && ch != u'-')
            plain = false;
    if (!plain)
        domain = QStringLiteral("sentrova.invalid");
    const QString unique = QUuid::createUuid().toString(QUuid::Id128);
    return {QStringLiteral("Date: ") + rfc5322Date(when),
            QStringLiteral("Message-ID: <%1.%2@%3>").arg(unique).arg(when.toSecsSinceEpoch()).arg(domain)};
}

} // namespace MailTemplate
