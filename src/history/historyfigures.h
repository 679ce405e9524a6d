#pragma once

#include "eventlog/availability.h"
#include "history/historytypes.h"

#include <QUuid>

#include <vector>

namespace History
{

// One row of the availability window: an object of the history (its
// identity set) or a row of the event log alone (identity null).
struct Row {
    QUuid id;
    ::Availability::Figures figures;
};

// The rows of the availability window: one per object of the history, and
// one per host and method of the log that no such object has had.
//
// An object's figures come from its results; for the part of the window
// before its first result, from the log's row of its host and method, when
// that row is its alone (a row two objects had, such as two ports of one
// host, gives that time to neither). Log rows that an object has had are
// not shown on their own, so an object whose target was edited has one row.
// The times the workstation slept lie over the log rows too. Every window
// is [from, to) in wall seconds.
std::vector<Row> mergeFigures(const std::vector<::Availability::Figures> &logRows, const Figures &history);

} // namespace History
