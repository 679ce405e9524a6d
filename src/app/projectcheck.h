#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// `sentrova --check FILE.snv [--json]`: every enabled object of a project
// tested once, side by side, for another monitor (a Nagios, Icinga or Checkmk
// service, a Zabbix user parameter, cron). The report begins with one line
// in the form of the monitoring plugins, then one line per object:
//
//   SENTROVA CRITICAL - 2 of 14 failing | ok=12 failing=2 time=0.84s
//   OK: www.example.net - Ping - answered in 3 ms - 3 ms
//   CRITICAL: 127.0.0.1 - TCP Connect - connection refused - 0 ms
//
// The exit status is 0 when every object passed, 2 when any failed, 3 when
// some had no outcome (or the file cannot be read: one line on standard
// error). Nothing is written anywhere: no event-log line, no alert, no store;
// the stores are not even read.
//
// Every test keeps its probe's own bounds (10 s to connect, 30 s for a whole
// URL fetch, 10 s for a file-system test or a database open); an object
// still without an outcome after Deadline is reported UNKNOWN.
class ProjectCheck
{
public:
    static constexpr int DeadlineMs = 40000;

    enum class State { Ok, Critical, Unknown };

    struct Result {
        State state = State::Unknown;
        QString host;   // the row caption, passwords masked
        QString method; // the "Test metod" text
        QString status; // the Status text ("OK", "TCP Connect Error", ...)
        QString cause;  // what the probe found ("connection refused", ...)
        qint64 responseMs = -1;
    };

    struct Report {
        QList<Result> results; // the enabled objects in project order
        int ok = 0;
        int failing = 0;
        int unknown = 0;
        double seconds = 0;

        State state() const;
        int exitStatus() const;
        // "SENTROVA CRITICAL - 2 of 14 failing | ok=12 failing=2 time=0.84s"
        QString summaryLine() const;
        // The whole report as text, the summary first, every line ended.
        QString text() const;
        QByteArray json() const;
    };

    static QString stateText(State state);
    // "CRITICAL: 127.0.0.1 - TCP Connect - connection refused - 0 ms"
    static QString resultLine(const Result &result);

    // Reads every object of the project. False with one line for the user
    // in *error when the file cannot be read whole or is not a project.
    static bool readProject(const QString &path, std::vector<ObserverRecord> *records, QString *error);

    // Tests every enabled record once and waits for the outcomes, at most
    // deadlineMs. Runs the event loop; needs a QCoreApplication.
    static Report run(const std::vector<ObserverRecord> &records, int deadlineMs = DeadlineMs);

    // The whole command: reads, tests, prints to standard output (errors to
    // standard error) and gives the exit status.
    static int main(const QString &path, bool json);
};
