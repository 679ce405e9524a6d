#pragma once

#include <QString>
#include <QStringList>

// The program's command line:
//   sentrova [FILE.snv]              the window, opening the project
//   sentrova --headless FILE.snv     the monitor without any display
//   sentrova --check FILE.snv [--json]
//                                    every enabled object tested once, for
//                                    other monitors (Nagios, Icinga, cron...)
//   sentrova --help | --version
// Read before the application object exists, so that everything but the
// window works without a display and never opens one. Qt's own options
// (-platform NAME, -style NAME, ...) are let through for the application
// object to take.
struct CommandLine {
    enum Action { Run, Headless, Check, Help, Version, Error };

    Action action = Run;
    QString file;      // the project (empty for none with Run)
    bool json = false; // Check: the report as JSON
    QString error;     // one line (Error)
    int errorStatus = 2; // the exit status of the Error

    // args: the arguments after the program name.
    static CommandLine parse(const QStringList &args);
    static CommandLine parse(int argc, char **argv);

    static QString helpText();
    static QString versionText();

    // Help and Version print to standard output and give 0; Error prints its
    // line to standard error and gives errorStatus (2, or 3 for a check
    // without its project: a monitor reads 3 as UNKNOWN, never as CRITICAL).
    // Only for Help, Version and Error.
    int finish() const;
};
