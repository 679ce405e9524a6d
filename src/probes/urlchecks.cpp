/*
 * Reads, checks and stores the optional checks of a URL object as text settings. parseCode and
 * parseCount read single values. StatusCodes::parse builds a list of code ranges from typed text,
 * and toString writes the list back in the same form. UrlChecks::toMap and fromMap move the whole
 * set to and from string maps, and the variant-map versions pass through them. Bad text never
 * stops a read: it yields false or a line in problems, and the check it belongs to stays off.
 */
#include "urlchecks.h"

namespace
{

constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 999;

// A status code as typed; false when the text is not one.
bool parseCode(const QString &text, int *code, QString *why)
{
    // Only digits are allowed, so signs, blanks and decimal points are refused before any
    // conversion; leading zeros pass, so "0404" reads as 404.
    bool ok = !text.isEmpty();
    for (const QChar ch : text)
        ok = ok && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
    const int value = ok && text.size() <= 4 ? text.toInt(&ok) : 0;
    if (!ok) {
        if (why)
            *why = QStringLiteral("\"%1\" is not a status code.").arg(text);
        return false;
    }
    if (value < kLowestStatus || value > kHighestStatus) {
        if (why)
            *why = QStringLiteral("%1 is not a status code: codes run from %2 to %3.")
                       .arg(value)
                       .arg(kLowestStatus)
                       .arg(kHighestStatus);
        return false;
    }
    *code = value;
    return true;
}

// A whole positive number of a setting; false when the text is not one.
bool parseCount(const QString &text, int *value)
{
    bool ok = false;
    // Blanks around the number are allowed and 0 is accepted as the off value. The field is
    // written only on success, so a bad value leaves the default.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 0)
        return false;
    *value = n;
    return true;
}

} // namespace

const QString UrlChecks::StatusKey = QStringLiteral("url.status");
const QString UrlChecks::KeywordKey = QStringLiteral("url.keyword");
const QString UrlChecks::KeywordAbsentKey = QStringLiteral("url.keywordAbsent");
const QString UrlChecks::CertDaysKey = QStringLiteral("url.certDays");
const QString UrlChecks::SlowerMsKey = QStringLiteral("url.slowerMs");

bool StatusCodes::parse(const QString &text, StatusCodes *out, QString *why)
{
    StatusCodes codes;
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        // An empty entry is an error only inside a list: "" and "  " give the empty list, while
        // "200," and "200,,401" are refused.
        if (entry.isEmpty()) {
            if (entries.size() > 1) {
                if (why)
                    *why = QStringLiteral("An entry between commas is empty.");
                return false;
            }
            continue; // the blank text: no list
        }
        Range range;
        // Only the first dash splits the entry, so "200-299-300" fails because its right part is
        // not a code; "404-404" is a valid one-code range.
        const qsizetype dash = entry.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            if (!parseCode(entry, &range.first, why))
                return false;
            range.last = range.first;
        } else {
            if (!parseCode(entry.left(dash).trimmed(), &range.first, why) ||
                !parseCode(entry.mid(dash + 1).trimmed(), &range.last, why))
                return false;
            if (range.last < range.first) {
                if (why)
                    *why = QStringLiteral("The range %1 ends before it starts.").arg(entry);
                return false;
            }
        }
        codes.m_ranges << range;
    }
    // out is written only when every entry has parsed, so on failure it keeps its old value; a
    // null out just validates the text.
    if (out)
        *out = codes;
    return true;
}

bool StatusCodes::contains(int status) const
{
    // A linear scan, so overlapping or repeated ranges do no harm. The empty list contains nothing
    // here; the any-2xx meaning of an empty list is not applied in this method.
    for (const Range &r : m_ranges)
        if (status >= r.first && status <= r.last)
            return true;
    return false;
}

QString StatusCodes::toString() const
{
    QStringList parts;
    for (const Range &r : m_ranges)
        parts << (r.first == r.last ? QString::number(r.first) : QStringLiteral("%1-%2").arg(r.first).arg(r.last));
    return parts.join(QLatin1Char(','));
}

QMap<QString, QString> UrlChecks::toMap() const
{
    QMap<QString, QString> map;
    if (!status.isEmpty())
        map.insert(StatusKey, status.toString());
    if (!keyword.isEmpty()) {
        map.insert(KeywordKey, keyword);
        // keywordAbsent is stored only together with a keyword, since it means nothing alone.
        if (keywordAbsent)
            map.insert(KeywordAbsentKey, QStringLiteral("1"));
    }
    // 0 is the off value, so nothing is stored for it.
    if (certDays > 0)
        map.insert(CertDaysKey, QString::number(certDays));
    if (slowerMs > 0)
        map.insert(SlowerMsKey, QString::number(slowerMs));
    return map;
}

UrlChecks UrlChecks::fromMap(const QMap<QString, QString> &map, QStringList *problems)
{
    UrlChecks checks;
    auto problem = [problems](const QString &key, const QString &why) {
        if (problems)
            *problems << key + QStringLiteral(": ") + why;
    };
    if (map.contains(StatusKey)) {
        QString why;
        // On failure, parse leaves checks.status as it was, which is empty, so the status check
        // stays off.
        if (!StatusCodes::parse(map.value(StatusKey), &checks.status, &why))
            problem(StatusKey, why);
    }
    // The keyword is kept as stored, blanks included. It is read before keywordAbsent because that
    // check depends on it.
    checks.keyword = map.value(KeywordKey);
    if (map.contains(KeywordAbsentKey)) {
        const QString v = map.value(KeywordAbsentKey).trimmed().toLower();
        if (v == QLatin1String("1") || v == QLatin1String("true"))
            checks.keywordAbsent = !checks.keyword.isEmpty();
        else if (v != QLatin1String("0") && v != QLatin1String("false"))
            problem(KeywordAbsentKey, QStringLiteral("\"%1\" is neither 1 nor 0.").arg(map.value(KeywordAbsentKey)));
    }
    const auto count = [&](const QString &key, int *field) {
        if (map.contains(key) && !parseCount(map.value(key), field))
            problem(key, QStringLiteral("\"%1\" is not a whole number.").arg(map.value(key)));
    };
    // A bad value leaves its check at 0, off.
    count(CertDaysKey, &checks.certDays);
    count(SlowerMsKey, &checks.slowerMs);
    return checks;
}

QVariantMap UrlChecks::toVariantMap() const
{
    QVariantMap out;
    const QMap<QString, QString> map = toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

UrlChecks UrlChecks::fromVariantMap(const QVariantMap &map, QStringList *problems)
{
    QMap<QString, QString> text;
    for (auto it = map.begin(); it != map.end(); ++it)
        text.insert(it.key(), it.value().toString());
    return fromMap(text, problems);
}
