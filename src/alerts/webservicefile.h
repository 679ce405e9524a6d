#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class StoreWriter;

// A small JSON store of the web service action in the data folder (its
// settings, its queue), written as the other stores are: atomically, off the
// GUI thread, a short quiet time after the last change, and once more at the
// end. A file that cannot be read whole is kept as NAME.bak before it is
// first written again, and said once; a write that fails leaves the old file
// in place and is said until a write succeeds. A folder, pipe or device in
// the file's place is never opened nor replaced.
class WebServiceFile : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxFileBytes = 16LL * 1024 * 1024;
    // A write that failed is tried again after this long.
    static constexpr int RetryWriteMs = 10000;

    // `serialize` gives the file's bytes as they should be now.
    WebServiceFile(std::function<QByteArray()> serialize, int delayMs, QObject *parent = nullptr);
    ~WebServiceFile() override;

    // Reads the file at the path and keeps it up to date from now on. The
    // root object of the JSON text in *root (empty for a missing file).
    // False when the file could not be read whole (problem() says why and
    // where it is kept), or cannot be used at all.
    bool open(const QString &path, QJsonObject *root);
    QString path() const { return m_path; }

    // The file parsed but its content did not hold together: it is kept
    // aside as when it could not be read.
    void markDamaged(const QString &reason);

    // The content changed: it is written after the quiet time.
    void changed();
    // Writes now if anything changed, waiting for the write.
    void flush();

    // What went wrong reading (kept for the run) or writing (until a write
    // succeeds); empty when nothing did.
    QString problem() const;

signals:
    void problemChanged(const QString &problem);

private:
    void post();
    void setWriteProblem(const QString &problem);

    std::function<QByteArray()> m_serialize;
    std::unique_ptr<StoreWriter> m_writer;
    QTimer m_retry;
    QString m_path;
    QByteArray m_written; // what the file holds (or is about to)
    bool m_keepOld = false;
    QString m_readProblem;
    QString m_writeProblem;
};
