#include "formats.h"

#include <cmath>
#include <optional>

namespace Formats {

namespace {

QString separatorIn(const QLocale &locale)
{
    const QString fmt = locale.timeFormat(QLocale::ShortFormat);
    bool inQuote = false;
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt.at(i);
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote || c.isLetter() || c.isSpace())
            continue;
        // the first separator that follows the hour field
        if (i > 0 && (fmt.at(i - 1) == QLatin1Char('h') || fmt.at(i - 1) == QLatin1Char('H')))
            return QString(c);
    }
    return QStringLiteral(":");
}

// What a locale gives every time text, kept per thread for the locale last
// asked: each test's outcome writes a time, and a storm of outcomes would
// otherwise read the locale's formats and write the same date anew each time.
struct LocaleTexts {
    QLocale locale;
    QString separator;
    QDate date;
    QString longDate;
};

LocaleTexts &textsOf(const QLocale &locale)
{
    thread_local std::optional<LocaleTexts> texts;
    if (!texts || texts->locale != locale)
        texts = LocaleTexts{locale, separatorIn(locale), QDate(), QString()};
    return *texts;
}

void putTwo(QChar *&out, int v)
{
    *out++ = QLatin1Char(char('0' + (v / 10) % 10));
    *out++ = QLatin1Char(char('0' + v % 10));
}

} // namespace

QString timeSeparator(const QLocale &locale)
{
    return textsOf(locale).separator;
}

QString timeText(const QTime &t, const QLocale &locale)
{
    const QString &sep = textsOf(locale).separator;
    if (!t.isValid()) { // each field -1, as QTime gives it
        const QString none = QStringLiteral("-1");
        return none + sep + none + sep + none;
    }
    QString text(6 + 2 * sep.size(), Qt::Uninitialized);
    QChar *out = text.data();
    putTwo(out, t.hour());
    for (QChar c : sep)
        *out++ = c;
    putTwo(out, t.minute());
    for (QChar c : sep)
        *out++ = c;
    putTwo(out, t.second());
    return text;
}

QString eventTime(const QDateTime &when, const QLocale &locale)
{
    const QDate d = when.date();
    QString text = d.year() >= 0 && d.year() <= 9999 ? QString(11, Qt::Uninitialized) : QString();
    if (text.isEmpty()) {
        text = QString::number(d.day()).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
               QString::number(d.month()).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
               QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char(' ');
    } else {
        QChar *out = text.data();
        putTwo(out, d.day());
        *out++ = QLatin1Char('.');
        putTwo(out, d.month());
        *out++ = QLatin1Char('.');
        putTwo(out, d.year() / 100);
        putTwo(out, d.year() % 100);
        *out++ = QLatin1Char(' ');
    }
    return text + timeText(when.time(), locale);
}

QString longDateTime(const QDateTime &when, const QLocale &locale)
{
    LocaleTexts &texts = textsOf(locale);
    const QDate d = when.date();
    if (d != texts.date) {
        texts.longDate = locale.toString(d, QLocale::LongFormat);
        texts.date = d;
    }
    return texts.longDate + QLatin1Char(' ') + timeText(when.time(), locale);
}

QString generalNumber(double value, const QLocale &locale)
{
    QString s = QString::number(value, 'g', 15);
    // A whole number below 1e15 is written out in full rather than with an
    // exponent. The magnitude is checked before the cast: a double beyond
    // the range of a 64-bit integer (or NaN, or infinity) has no such
    // integer, and converting it would be undefined.
    if (s.contains(QLatin1Char('e')) && std::isfinite(value) && std::fabs(value) < 1e15 &&
        value == std::trunc(value))
        s = QString::number(qint64(value));
    const QString dec = locale.decimalPoint();
    if (dec != QLatin1String("."))
        s.replace(QLatin1Char('.'), dec);
    return s;
}

} // namespace Formats
