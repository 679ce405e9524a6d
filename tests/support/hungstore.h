// A store whose read never ends, as on a hung network mount: a link to
// /proc/kmsg, whose read blocks once the kernel's messages have been read.
#pragma once

#include <QFile>
#include <QTest>

// Whether this process may read /proc/kmsg, whose read blocks once the
// kernel's messages are read: a stand-in for a store on a hung network
// mount (the tests run as root in CI, where it must be there).
inline bool canReadKmsg()
{
    QFile f(QStringLiteral("/proc/kmsg"));
    return f.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}
#define SENTROVA_REQUIRE_KMSG()                                                                                        \
    do {                                                                                                               \
        if (!canReadKmsg()) {                                                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL("/proc/kmsg cannot be read (the tests run as root in CI)");                                      \
            QSKIP("/proc/kmsg cannot be read by this user");                                                           \
        }                                                                                                              \
    } while (false)
