/*
 * Merges the event log's availability rows with the history's own figures into the rows of the
 * availability window. Each log row is indexed by a key of its (password-masked) host and method,
 * and every label an object has had is looked up in that index, counting how many objects name
 * each log row. An object that names exactly one log row, named by no other object, takes that
 * row's stretches for the part of the window before its first result, with sleep gaps laid over
 * the result. Log rows no object named are returned as rows of their own, also with sleep gaps
 * laid over them.
 */
#include "historyfigures.h"

#include "core/records.h"

#include <map>

namespace History
{

namespace
{

// Host and method joined by a newline form the key that log rows and object labels are matched by.
QString matchKey(const QString &host, const QString &method)
{
    // The history keeps a database's host with its password masked.
    const QString h = method == Records::kindColumnText(okDatabase) ? Records::maskPassword(host) : host;
    return h + QLatin1Char('\n') + method;
}

} // namespace

std::vector<Row> mergeFigures(const std::vector<::Availability::Figures> &logRows, const Figures &history)
{
    using ::Availability::State;
    // Several log rows can share one key, so each key maps to the list of their indices.
    std::map<QString, std::vector<size_t>> logByKey;
    for (size_t i = 0; i < logRows.size(); ++i)
        logByKey[matchKey(logRows[i].host, logRows[i].method)].push_back(i);
    // Which objects had each log row.
    std::vector<int> claims(logRows.size(), 0);
    // For each object, the log rows its labels named; claims holds the reverse count, objects per
    // log row.
    std::vector<std::vector<size_t>> claimed(history.objects.size());
    for (size_t o = 0; o < history.objects.size(); ++o) {
        for (const auto &[host, method] : history.objects[o].info.labels) {
            const auto found = logByKey.find(matchKey(host, method));
            if (found == logByKey.end())
                continue;
            for (size_t i : found->second) {
                ++claims[i];
                claimed[o].push_back(i);
            }
        }
    }

    std::vector<Row> out;
    for (size_t o = 0; o < history.objects.size(); ++o) {
        const ObjectFigures &h = history.objects[o];
        Row row{h.info.id, h.figures};
        ::Availability::Figures &f = row.figures;
        // Example: an object's only matching log row is named by no other object, its first result
        // is at 10:30 and the window starts at 10:00; then 10:00 to 10:30 comes from the log and
        // the rest from its results. If two ports of one host name the same row, its claim count
        // is 2 and neither takes it.
        if (claimed[o].size() == 1 && claims[claimed[o][0]] == 1 && h.firstWall > f.from) {
            // Before its first result the log tells how it was.
            const qint64 until = std::min(h.firstWall, f.to);
            std::vector<::Availability::Stretch> joined =
                ::Availability::clipped(logRows[claimed[o][0]].stretches, f.from, until);
            // The history's stretches from that point on follow the log's.
            for (::Availability::Stretch &s : ::Availability::clipped(f.stretches, until, f.to))
                ::Availability::appendStretch(joined, std::move(s));
            f.stretches = std::move(joined);
            // Gaps are laid over after joining, so the log's part is covered by them too.
            for (const Gap &g : history.asleep)
                ::Availability::overlay(f, g.from, g.to, State::NoData, g.reason);
            // Failures and totals are counted again from the joined stretches.
            f.failures = ::Availability::countFailures(f.stretches);
            ::Availability::computeTotals(f);
        }
        out.push_back(std::move(row));
    }
    for (size_t i = 0; i < logRows.size(); ++i) {
        // A log row that any object named is left out, so an object whose target was edited shows
        // as one row.
        if (claims[i] > 0)
            continue;
        Row row{QUuid(), logRows[i]};
        // Totals are recomputed only when a gap was laid over the row.
        if (!history.asleep.empty()) {
            for (const Gap &g : history.asleep)
                ::Availability::overlay(row.figures, g.from, g.to, State::NoData, g.reason);
            ::Availability::computeTotals(row.figures);
        }
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace History
