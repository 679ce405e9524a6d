#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A list of HTTP status codes and ranges as a person types it:
// "200-299,401". Blanks around entries are allowed; codes are three-digit
// numbers from 100 to 999.
class StatusCodes
{
public:
    struct Range {
        int first = 0;
        int last = 0;
        bool operator==(const Range &) const = default;
    };

    // Parses the text into *out. False, with the reason for the person who
    // typed it in *why, when it does not parse; a blank text is the empty
    // list.
    static bool parse(const QString &text, StatusCodes *out, QString *why = nullptr);

    bool isEmpty() const { return m_ranges.isEmpty(); }
    bool contains(int status) const;
    // The list in its plain form: "200-299,401".
    QString toString() const;
    const QList<Range> &ranges() const { return m_ranges; }

    bool operator==(const StatusCodes &) const = default;

private:
    QList<Range> m_ranges;
};

// The optional checks of one URL object, beyond "the final answer is a
// success". All are off by default, and an object with none of them set is
// tested exactly as one without any.
struct UrlChecks {
    // The statuses that pass; empty: any 2xx.
    StatusCodes status;
    // A text that must appear in the first 1 MiB of the body (or must not,
    // with keywordAbsent); compared byte for byte with its UTF-8 form,
    // letter case counting. Empty: no keyword check.
    QString keyword;
    bool keywordAbsent = false;
    // Fails when a certificate the server presents expires within this many
    // days (https only); 0: off.
    int certDays = 0;
    // Fails when the answer took longer than this many milliseconds; 0: off.
    int slowerMs = 0;

    // Keys of the per-object settings these checks are stored under.
    static const QString StatusKey;         // "url.status"
    static const QString KeywordKey;        // "url.keyword"
    static const QString KeywordAbsentKey;  // "url.keywordAbsent"
    static const QString CertDaysKey;       // "url.certDays"
    static const QString SlowerMsKey;       // "url.slowerMs"

    bool isEmpty() const { return *this == UrlChecks(); }

    // Only the checks that are set, so an object without checks stores
    // nothing.
    QMap<QString, QString> toMap() const;
    // Takes the keys above and leaves every other key alone. A value that
    // does not parse leaves its check off and adds a line to *problems.
    static UrlChecks fromMap(const QMap<QString, QString> &map, QStringList *problems = nullptr);
    QVariantMap toVariantMap() const;
    static UrlChecks fromVariantMap(const QVariantMap &map, QStringList *problems = nullptr);

    bool operator==(const UrlChecks &) const = default;
};
