// Observer objects and project files a test writes and reads back.
#pragma once

#include "core/projectfile.h"
#include "core/records.h"

#include <QFile>
#include <QStringList>

#include <vector>

// A File/Folder Present object (failing while the file is missing), tested
// only on load and Refresh unless an interval is given.
inline ObserverRecord presentObject(const QString &path, int intervalSec = 0)
{
    ObserverRecord r = Records::newRecord(okFilePresent);
    r.setTarget(path);
    r.IntervalMin = 0;
    r.IntervalSec = intervalSec;
    return r;
}

inline ObserverRecord tcpObject(const QString &host, quint16 port)
{
    ObserverRecord r = Records::newRecord(okTcpConnect);
    r.setTarget(host);
    r.params<TcpConnectParams>()->Port = port;
    r.IntervalMin = 0;
    r.IntervalSec = 0;
    return r;
}

// The project file's bytes for the records, in order.
template <typename Records> QByteArray projectBytes(const Records &records)
{
    std::vector<const ObserverRecord *> ptrs;
    for (const ObserverRecord &r : records)
        ptrs.push_back(&r);
    return ProjectFormat::encode(ptrs);
}
inline QByteArray projectBytes(std::initializer_list<ObserverRecord> records)
{
    return projectBytes(std::vector<ObserverRecord>(records));
}

// The targets of a project file's objects, in order.
inline QStringList projectTargets(const QString &path)
{
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    ProjectFormat::read(file, [&](ObserverRecord &&r) { out << r.target(); });
    return out;
}
