/*
 * Keeps one JSON store on disk in step with its content in memory. open reads the file and
 * remembers its bytes; changed starts the writer's quiet time; post serializes, skips when nothing
 * differs, and hands a job (keep NAME.bak if owed, then write) plus a completion handler to the
 * StoreWriter. A damaged file sets m_keepOld so the next write keeps a backup first. A failed
 * write clears m_written and starts m_retry so post runs again. Read and write problems are held
 * apart and joined by problem().
 */
#include "alerts/webservicefile.h"

#include "core/storefile.h"
#include "core/storewriter.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <atomic>

WebServiceFile::WebServiceFile(std::function<QByteArray()> serialize, int delayMs, QObject *parent)
    : QObject(parent), m_serialize(std::move(serialize)), m_writer(std::make_unique<StoreWriter>())
{
    // The debounce and the retry timer both go through post, so a retry writes the content as it
    // is then, not as it was when the write failed.
    m_writer->setDebounce(delayMs, [this] { post(); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryWriteMs);
    connect(&m_retry, &QTimer::timeout, this, &WebServiceFile::post);
}

WebServiceFile::~WebServiceFile()
{
    // The last change is written and waited for here, before m_writer itself is destroyed.
    flush();
}

bool WebServiceFile::open(const QString &path, QJsonObject *root)
{
    *root = QJsonObject();
    const StoreFile::ReadResult r = StoreFile::readWhole(path, MaxFileBytes);
    // Returning before m_path is set leaves it empty, so changed and post never touch what is in
    // the way.
    if (r.status == StoreFile::ReadResult::NotRegular) {
        // Something else is in the way: never written over.
        m_readProblem = QStringLiteral("%1 cannot be used: %2").arg(QFileInfo(path).fileName(), r.reason);
        emit problemChanged(problem());
        return false;
    }
    m_path = path;
    QString damage;
    if (r.status == StoreFile::ReadResult::Read) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.bytes, &error);
        if (error.error != QJsonParseError::NoError)
            damage = error.errorString();
        else if (!doc.isObject())
            damage = QStringLiteral("it holds no object");
        else
            *root = doc.object();
    } else if (r.status != StoreFile::ReadResult::Missing) {
        damage = r.reason;
    }
    // A missing file also lands here with damage empty: open succeeds with an empty root.
    if (damage.isEmpty()) {
        // With the bytes read remembered, a post whose serialization gives the same bytes writes
        // nothing.
        m_written = r.bytes;
        return true;
    }
    markDamaged(damage);
    return false;
}

void WebServiceFile::markDamaged(const QString &reason)
{
    // Kept aside, as it was, before anything replaces it.
    m_keepOld = true;
    // Cleared so the next post writes even when the serialized bytes equal what was read.
    m_written.clear();
    m_readProblem = QStringLiteral("%1 could not be read whole (%2); it is kept as %1.bak")
                        .arg(QFileInfo(m_path).fileName(), reason);
    emit problemChanged(problem());
}

void WebServiceFile::changed()
{
    if (!m_path.isEmpty())
        m_writer->changed();
}

void WebServiceFile::post()
{
    if (m_path.isEmpty())
        return;
    const QByteArray bytes = m_serialize();
    // Skips only when the bytes match and no backup is owed.
    if (bytes == m_written && !m_keepOld)
        return;
    m_written = bytes;
    const QString path = m_path;
    // Shared with the job, which sets it false once the backup exists. If only the write after it
    // fails, the retry does not make the backup again.
    auto keepOld = std::make_shared<std::atomic<bool>>(m_keepOld);
    m_keepOld = false;
    m_writer->post(
        [path, bytes, keepOld]() -> QString {
            QString why;
            if (*keepOld) {
                if (!StoreFile::keepBackup(path, &why))
                    return QStringLiteral("%1 cannot be kept as %1.bak (%2); it was not replaced")
                        .arg(QFileInfo(path).fileName(), why);
                *keepOld = false;
            }
            if (!StoreFile::write(path, bytes, &why))
                return QStringLiteral("%1 cannot be written: %2").arg(QFileInfo(path).fileName(), why);
            return QString();
        },
        [this, keepOld](const QString &failure) {
            if (!failure.isEmpty()) {
                // Written again at the next change, or a little later.
                m_written.clear();
                // The OR keeps a backup that markDamaged asked for while this write was on its
                // way.
                m_keepOld = m_keepOld || *keepOld;
                m_retry.start();
            }
            // An empty failure means success and clears the write problem.
            setWriteProblem(failure);
        });
}

void WebServiceFile::flush()
{
    m_retry.stop();
    m_writer->flushPending();
    // Runs even without a pending change, but writes only when the bytes differ from m_written or
    // a backup is owed.
    post();
    m_writer->waitIdle(StoreWriter::ShutdownWaitMs);
}

QString WebServiceFile::problem() const
{
    // The newline goes in only when both parts are set.
    if (m_readProblem.isEmpty() || m_writeProblem.isEmpty())
        return m_readProblem + m_writeProblem;
    return m_readProblem + QLatin1Char('\n') + m_writeProblem;
}

void WebServiceFile::setWriteProblem(const QString &problem)
{
    m_writer->report(problem);
    // The writer hears every result, repeats included; the signal fires only when the text
    // changes.
    if (problem == m_writeProblem)
        return;
    m_writeProblem = problem;
    emit problemChanged(this->problem());
}
