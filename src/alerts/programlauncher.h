#pragma once

// Starts the program of an alert's "Execute External Program" action, without
// a shell, and says whether it could be started.
//
// The field of the profile is read in this order:
//   1. a field that names an existing file whole is that file, even with
//      blanks in its path: an executable is started without arguments, any
//      other file is handed to the desktop to open;
//   2. a web address ("https://...", "mailto:...") is handed to the desktop;
//   3. otherwise the field is a program and its arguments, split into words
//      by the quoting rules of the POSIX shell (see splitArguments); the first
//      word is the program (a path, or a name looked up in PATH) and the
//      placeholders of the mail text (%HOSTNAME%, %STATUS%, %DATETIME%,
//      %TESTMETHOD%, %COMMENT%) are filled in the other words.
// A program runs in its own folder and is not waited for.

#include <QString>
#include <QStringList>

#include <functional>

class DesktopServices;

namespace ProgramLauncher
{

// Splits a command line into words the way a POSIX shell does before it
// expands anything: blanks and tabs separate words; 'single quotes' keep
// every character up to the next single quote; "double quotes" keep every
// character, a backslash taking the next character literally only before
// $ ` " and backslash; outside quotes a backslash takes the next character
// literally. Quoted and unquoted pieces next to each other form one word, and
// "" is an empty word. Nothing is expanded: $VAR, ~, *, ; | & < > are plain
// characters, since no shell ever runs. A backslash at the very end stays a
// backslash. False, with the reason in *error, for an unclosed quote.
bool splitArguments(const QString &line, QStringList *words, QString *error = nullptr);

// How a field will be run, found without starting anything (the profile
// editor uses it to refuse a field before it is stored).
struct Plan {
    enum Kind {
        Program, // program + arguments
        Open,    // hand `program` (a file or a web address) to the desktop
        Invalid, // cannot be run: see reason
    };
    Kind kind = Invalid;
    QString program;       // absolute path of the program, or the item to open
    QStringList arguments; // not yet filled
    QString reason;        // for Invalid
};
Plan plan(const QString &field);

// Only the parts a person can correct in the editor: an unclosed quote.
// Empty when the field is acceptable (a missing program may appear later).
QString syntaxProblem(const QString &field);

struct Result {
    bool started = false;
    QString reason; // why not, when not started
    qint64 pid = 0; // of a started program
};

// Runs the field: starts the program (fill maps each argument through the
// placeholders) or hands the item to the desktop. Items handed to the
// desktop count as started.
Result run(const QString &field, const std::function<QString(const QString &)> &fill, DesktopServices &desktop);

} // namespace ProgramLauncher
