// Files a test prepares by hand and reads back: whole contents, little-endian
// numbers written from the file layouts, and a cap on the size of files the
// process may write.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// The file's whole content; "<unreadable>", which no file of the tests
// holds, when it cannot be opened.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Makes bytes the file's whole content, creating its folder when needed.
// A file that cannot be written fails the test.
// The records of a deliveries.log: its lines without the version header
// and without the empty piece after the last line's end.
inline QList<QByteArray> deliveryRecords(const QString &path)
{
    QList<QByteArray> records;
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            records.append(line);
    }
    return records;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A 32-bit number as the stores write it: four bytes, least significant
// first.
inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((quint32(v) >> (8 * i)) & 0xFF);
    return b;
}

// While it lives, every write that would make a file larger than `bytes`
// fails (EFBIG), for root too, which permission bits cannot stop.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
