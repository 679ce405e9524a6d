/*
 * Keeps tokens in m_values and mirrors them to QtKeychain through jobs that delete themselves.
 * load starts one read job per unknown key, tracked in m_reading, and emits loaded when the last
 * one answers. setSecret changes memory at once, marks the key dirty and restarts m_writeTimer, so
 * only the final value is written after WriteDelayMs without changes. Each job's answer passes
 * through note, which emits availabilityKnown on the first answer and whenever the store's state
 * flips.
 */
#include "alerts/webservicesecrets.h"

#include <qt6keychain/keychain.h>

// Every job belongs to no one and deletes itself once it has finished: the
// secret store's answer may come after this object is gone.
WebServiceSecrets::WebServiceSecrets(QObject *parent) : QObject(parent)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(WriteDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, &WebServiceSecrets::flushWrites);
}

WebServiceSecrets::~WebServiceSecrets()
{
    flushWrites();
}

QString WebServiceSecrets::keyFor(const QString &id, bool alive)
{
    return QStringLiteral("Web service token %1/%2").arg(id, alive ? QLatin1String("Alive") : QLatin1String("Dead"));
}

QString WebServiceSecrets::runOnlyNote()
{
    return QStringLiteral("No secret store answers: tokens are kept for this run only.");
}

void WebServiceSecrets::note(bool storeWorked)
{
    const bool runOnly = !storeWorked;
    // For example, a first failed read emits true, a later successful write emits false, and
    // repeated successes emit nothing.
    const bool changed = !m_answered || runOnly != m_runOnly;
    m_answered = true;
    m_runOnly = runOnly;
    if (changed)
        emit availabilityKnown(m_runOnly);
}

void WebServiceSecrets::load(const QStringList &keys)
{
    for (const QString &key : keys)
        if (!m_values.contains(key) && !m_reading.contains(key) && !m_setLocally.contains(key))
            read(key);
    // With the Memory backend, or when every key is known, no read is pending, so loaded is
    // emitted before load returns.
    if (m_reading.isEmpty())
        emit loaded();
}

void WebServiceSecrets::read(const QString &key)
{
    if (m_backend == Backend::Memory)
        return;
    m_reading.insert(key);
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(Service));
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        const QKeychain::Error e = job->error();
        // Not found is an answer of a working store.
        note(e == QKeychain::NoError || e == QKeychain::EntryNotFound);
        m_reading.remove(key);
        // A value set while the read was under way wins; the stored answer is older.
        if (e == QKeychain::NoError && !m_setLocally.contains(key))
            m_values.insert(key, job->textData());
        if (m_reading.isEmpty())
            emit loaded();
    });
    job->start();
}

void WebServiceSecrets::setSecret(const QString &key, const QString &value)
{
    // Skips a call that would change nothing. For example, removing an absent key returns here, as
    // does setting a key to the value it already has.
    if (m_values.value(key) == value && m_values.contains(key) == !value.isEmpty())
        return;
    if (value.isEmpty())
        m_values.remove(key);
    else
        m_values.insert(key, value);
    // Marks the key as set here, so a later read answer cannot overwrite it and load does not read
    // it again.
    m_setLocally.insert(key);
    if (m_backend == Backend::Memory)
        return;
    m_dirty.insert(key);
    m_writeTimer.start();
}

void WebServiceSecrets::flushWrites()
{
    m_writeTimer.stop();
    // Swapped out first, so keys marked dirty while the jobs start are kept for the next flush.
    const QSet<QString> dirty = std::exchange(m_dirty, {});
    for (const QString &key : dirty)
        write(key, m_values.value(key));
}

void WebServiceSecrets::write(const QString &key, const QString &value)
{
    QKeychain::Job *job = nullptr;
    if (value.isEmpty()) {
        auto *remove = new QKeychain::DeletePasswordJob(QLatin1String(Service));
        remove->setKey(key);
        job = remove;
    } else {
        auto *write = new QKeychain::WritePasswordJob(QLatin1String(Service));
        write->setKey(key);
        write->setTextData(value);
        job = write;
    }
    job->setAutoDelete(true);
    const bool removing = value.isEmpty();
    connect(job, &QKeychain::Job::finished, this, [this, job, removing] {
        const QKeychain::Error e = job->error();
        // Deleting an entry that is already absent still shows a working store.
        note(e == QKeychain::NoError || (removing && e == QKeychain::EntryNotFound));
    });
    job->start();
}
