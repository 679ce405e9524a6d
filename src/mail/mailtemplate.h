#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The text of an alert mail: the message template with its placeholders
// filled, and the header lines every mail carries.
namespace MailTemplate
{

// The values the template's placeholders are filled with.
struct Placeholders {
    QString hostName;   // %HOSTNAME%: the row caption
    QString status;     // %STATUS%: the alert text
    QString dateTime;   // %DATETIME%: "dddddd hh:nn:ss"
    QString testMethod; // %TESTMETHOD%: the "Test metod" cell
    QString comment;    // %COMMENT%: the object's comment
};

// Fills one line: each placeholder in the order above, once, at its first
// occurrence found in the line upper-cased (letters a to z only); a later
// placeholder is also searched in text an earlier one inserted.
QString fillLine(const QString &line, const Placeholders &values);
QStringList fillTemplate(const QStringList &lines, const Placeholders &values);

// The extra header lines of every mail: "Date: " in the form of RFC 5322
// and "Message-ID: " unique to the message, its domain the sender's.
QStringList mailHeaders(const QDateTime &when, const QString &fromAddress);
QString rfc5322Date(const QDateTime &when);

} // namespace MailTemplate
