#pragma once

#include "eventlog/availability.h"
#include "history/historycodec.h"

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <utility>
#include <vector>

// What the history keeps and gives back. Times are seconds (or, where the
// name says so, milliseconds) since 1970-01-01 UTC.
namespace History
{

// One test's result, as a caller records it.
struct Result {
    QUuid object;
    qint64 timeMs = 0;
    bool pass = false;
    qint32 responseMs = -1; // -1: no answer to time
    QString cause;
    qint16 echoesSent = -1; // ping only; -1 for the other kinds
    qint16 echoesAnswered = -1;
    // How the object is named: in the availability window (name), and in
    // the event log's host and method fields (logHost, method), so that the
    // log's rows of the same object are known as its own.
    QString name;
    QString logHost;
    QString method;
};

// A change to failing, with the probe's account of the failure.
struct Event {
    QUuid object;
    qint64 timeMs = 0;
    QString status; // the status the row showed
    QString cause;
    QString details;
};

// A time nothing was tested for a known reason (the workstation asleep).
struct Gap {
    qint64 from = 0, to = 0;
    QString reason;
    bool operator==(const Gap &) const = default;
};

// One stored result, for the charts.
struct Point {
    qint64 time = 0;
    qint32 responseMs = -1;
    bool pass = false;
    qint16 echoesSent = -1, echoesAnswered = -1;
};

// One folded hour, for the charts.
struct HourPoint {
    qint64 start = 0; // the hour's first second
    HistoryCodec::HourSummary summary;
};

struct StoredEvent {
    QUuid object;
    qint64 time = 0;
    QString status, cause, details;
};

struct ObjectInfo {
    QUuid id;
    QString name, method;
    qint64 first = 0, last = 0; // times of the first and last result kept
    std::vector<std::pair<QString, QString>> labels; // (log host, method) it has had
};

// One object's results over a time window.
struct Series {
    QUuid object;
    QString name, method;
    qint64 from = 0, to = 0;
    std::vector<Point> points;    // the results kept whole, in time order
    std::vector<HourPoint> hours; // the folded hours without results kept whole
    std::vector<Gap> gaps;
    std::vector<qint64> events; // times of the changes to failing with stored details
};

// One object's availability over a window, in the wall seconds of the
// availability window (Availability::wallSeconds).
struct ObjectFigures {
    ObjectInfo info;
    qint64 firstWall = 0; // its first result kept, in wall seconds
    Availability::Figures figures;
};

// The availability figures the history has for a window, with the times
// the workstation slept in it (wall seconds too).
struct Figures {
    std::vector<ObjectFigures> objects;
    std::vector<Gap> asleep;
};

} // namespace History
