/*
 * Counts the reads started through ProbeWorkers and the endings reported. waitForAll() runs a
 * nested event loop until the count reaches zero or abandon() is called.
 */
#include "boundedreads.h"

#include "probes/probeworkers.h"

#include <QEventLoop>

BoundedReads::BoundedReads(int boundMs) : m_boundMs(boundMs), m_workers(std::make_unique<ProbeWorkers>(4)) {}

BoundedReads::~BoundedReads()
{
    abandon();
}

void BoundedReads::start(std::function<void()> work, std::function<void(bool inTime)> finish)
{
    ++m_pending;
    m_workers->start(std::move(work),
                     [this, finish = std::move(finish)](ProbeWorkers::Ending ending) {
                         finish(ending == ProbeWorkers::Ending::Done);
                         ended();
                     },
                     m_boundMs);
}

void BoundedReads::ended()
{
    // The guard keeps the count at zero if an ending still arrives after abandon() reset it.
    if (m_pending > 0)
        --m_pending;
    if (m_pending == 0 && m_loop)
        m_loop->quit();
}

void BoundedReads::waitForAll()
{
    // Returns at once when nothing is pending, after abandon(), or when a wait is already running,
    // so loops never nest.
    if (m_pending == 0 || m_abandoned || m_loop)
        return;
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
}

void BoundedReads::abandon()
{
    if (m_abandoned)
        return;
    m_abandoned = true;
    m_workers->cancelAll();
    m_pending = 0;
    if (m_loop)
        m_loop->quit();
}
