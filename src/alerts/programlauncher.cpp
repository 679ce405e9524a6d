/*
 * Turns the program field of an alert into a Plan and acts on it. plan() tries, in order, a field
 * that names an existing file whole, a web address, and then the words of splitArguments, whose
 * first word it resolves to an absolute path; run() calls plan() anew and either hands the item to
 * DesktopServices or starts the program detached with each argument passed through fill.
 * syntaxProblem() repeats plan's first two tests and reports only quote errors. No state is kept
 * between calls; the file system is read afresh each time.
 */
#include "alerts/programlauncher.h"

#include "alerts/desktopservices.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace ProgramLauncher
{

// Worked example: a "b c"'d' "" gives three words: a, then b cd (the quoted pieces join because no
// blank separates them), then an empty word. words must not be null; error may be.
bool splitArguments(const QString &line, QStringList *words, QString *error)
{
    QStringList out;
    QString word;
    bool inWord = false; // a quote pair makes a word even when it is empty
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        if (c == u' ' || c == u'\t') {
            if (inWord) {
                out << word;
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Any non-blank character, an opening quote included, starts a word; this is why "" still
        // yields an empty word.
        inWord = true;
        if (c == u'\\') {
            // A backslash as the last character has nothing to escape, so it is kept as itself.
            if (i + 1 < n)
                word += line.at(++i);
            else
                word += c;
        } else if (c == u'\'') {
            // Nothing is special inside single quotes: 'a\b' gives a\b. Setting i to the closing
            // quote lets the loop's ++i resume after it.
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0) {
                if (error)
                    *error = QStringLiteral("unclosed single quote");
                return false;
            }
            word += line.mid(i + 1, close - i - 1);
            i = close;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && line.at(j) != u'"'; ++j) {
                const QChar d = line.at(j);
                // Any other escaped character keeps its backslash: "a\nb" gives a\nb. A backslash
                // just before the end falls through, and the loop then ends with j == n, which is
                // reported as unclosed.
                if (d == u'\\' && j + 1 < n) {
                    const QChar e = line.at(j + 1);
                    if (e == u'$' || e == u'`' || e == u'"' || e == u'\\') {
                        word += e;
                        ++j;
                        continue;
                    }
                }
                word += d;
            }
            if (j >= n) {
                if (error)
                    *error = QStringLiteral("unclosed double quote");
                return false;
            }
            i = j;
        } else {
            word += c;
        }
    }
    // *words is written only on success, so after a quote error the caller's list is unchanged.
    if (inWord)
        out << word;
    *words = out;
    return true;
}

namespace
{

bool isWebAddress(const QString &field)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://\\S|mailto:)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(field).hasMatch();
}

} // namespace

Plan plan(const QString &field)
{
    Plan p;
    if (field.trimmed().isEmpty()) {
        p.reason = QStringLiteral("no program is set");
        return p;
    }
    // A file named whole, blanks and quotes in its name included.
    const QFileInfo whole(field);
    // The untrimmed field is tested, so blanks around it count as part of the file name.
    if (whole.isFile()) {
        p.kind = whole.isExecutable() ? Plan::Program : Plan::Open;
        p.program = whole.absoluteFilePath();
        return p;
    }
    if (isWebAddress(field.trimmed())) {
        p.kind = Plan::Open;
        p.program = field.trimmed();
        return p;
    }
    QStringList words;
    QString error;
    if (!splitArguments(field, &words, &error)) {
        p.reason = error;
        return p;
    }
    // A field such as "" -x splits into an empty first word, which cannot name a program.
    if (words.isEmpty() || words.first().isEmpty()) {
        p.reason = QStringLiteral("no program is set");
        return p;
    }
    const QString name = words.takeFirst();
    QString path;
    // A slash makes the word a path; QFileInfo resolves a relative one against the current
    // directory. A folder, a missing file and a non-executable file each get their own reason.
    if (name.contains(u'/')) {
        const QFileInfo info(name);
        if (info.isDir()) {
            p.reason = QStringLiteral("%1 is a folder").arg(name);
            return p;
        }
        if (!info.exists()) {
            p.reason = QStringLiteral("no such program: %1").arg(name);
            return p;
        }
        if (!info.isExecutable()) {
            p.reason = QStringLiteral("%1 is not executable").arg(name);
            return p;
        }
        path = info.absoluteFilePath();
    } else {
        // A bare name is looked up only on PATH, never in the current directory.
        path = QStandardPaths::findExecutable(name);
        if (path.isEmpty()) {
            p.reason = QStringLiteral("no such program: %1").arg(name);
            return p;
        }
        path = QFileInfo(path).absoluteFilePath();
    }
    p.kind = Plan::Program;
    p.program = path;
    p.arguments = words;
    return p;
}

QString syntaxProblem(const QString &field)
{
    // Missing or non-executable programs are not reported here, only an unclosed quote.
    if (QFileInfo(field).isFile() || isWebAddress(field.trimmed()))
        return QString();
    QStringList words;
    QString error;
    return splitArguments(field, &words, &error) ? QString() : error;
}

Result run(const QString &field, const std::function<QString(const QString &)> &fill, DesktopServices &desktop)
{
    Result r;
    const Plan p = plan(field);
    switch (p.kind) {
    case Plan::Invalid:
        r.reason = p.reason;
        return r;
    case Plan::Open:
        // The desktop call reports no outcome, so an opened item counts as started and pid stays
        // 0.
        desktop.shellOpen(p.program);
        r.started = true;
        return r;
    case Plan::Program:
        break;
    }
    QStringList arguments;
    arguments.reserve(p.arguments.size());
    for (const QString &a : p.arguments)
        arguments << (fill ? fill(a) : a);
    QProcess process;
    process.setProgram(p.program);
    process.setArguments(arguments);
    // The program's own folder, as when it is opened from a file manager.
    process.setWorkingDirectory(QFileInfo(p.program).absolutePath());
    // The program reads an empty input instead of sharing this process's input.
    process.setStandardInputFile(QProcess::nullDevice());
    // startDetached does not wait; on success it writes the new process id into r.pid.
    if (process.startDetached(&r.pid)) {
        r.started = true;
        return r;
    }
    r.reason =
        QStringLiteral("%1 could not be started: %2").arg(QFileInfo(p.program).fileName(), process.errorString());
    return r;
}

} // namespace ProgramLauncher
