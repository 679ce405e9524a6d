/*
 * Builds one probe for each test kind and registers each with the engine under its kind, so the
 * engine hands every object to the probe of its kind. The four file-system probes share one pool
 * of worker threads. The destructor cancels every test and unregisters all kinds before the probes
 * themselves are destroyed.
 */
#include "probeset.h"

#include "core/engine.h"
#include "probes/databaseprobe.h"
#include "probes/dnsprobe.h"
#include "probes/filesystemprobes.h"
#include "probes/ping.h"
#include "probes/probeworkers.h"
#include "probes/tcpprobe.h"
#include "probes/urlchecks.h"
#include "probes/urlprobe.h"

// Members are built in declaration order. m_fileWorkers is declared before the file-system probes,
// so the pool exists when they receive its pointer.
ProbeSet::ProbeSet(MonitorEngine &engine)
    : m_engine(engine),
      m_fileWorkers(std::make_unique<ProbeWorkers>(FileSystemProbeBase::DefaultWorkers)),
      m_ping(std::make_unique<PingProbe>(&engine)), m_tcp(std::make_unique<TcpConnectProbe>(&engine)),
      m_url(std::make_unique<UrlProbe>(engine)),
      m_disk(std::make_unique<DiskSpaceProbe>(engine, m_fileWorkers.get())),
      m_folder(std::make_unique<FolderSizeProbe>(engine, m_fileWorkers.get())),
      m_present(std::make_unique<FilePresentProbe>(engine, m_fileWorkers.get())),
      m_compare(std::make_unique<CompareFilesProbe>(engine, m_fileWorkers.get())),
      m_database(std::make_unique<DatabaseProbe>(&engine)), m_dns(std::make_unique<DnsRecordProbe>(&engine))
{
    // The settings beyond the fixed records (several echoes, the URL
    // checks, a DNS Record's whole definition) are read from the object at
    // each test, so an Edit counts from its next test on.
    m_ping->setChecksLookup([](const ObserverObject &o) {
        // Empty extra settings give the default checks. The DNS lookup below reads the map even
        // when it is empty.
        return o.record.ExtraSettings.isEmpty() ? PingChecks() : PingChecks::fromMap(o.record.ExtraSettings);
    });
    m_url->setChecksLookup([](const ObserverObject &o) {
        return o.record.ExtraSettings.isEmpty() ? UrlChecks() : UrlChecks::fromMap(o.record.ExtraSettings);
    });
    m_dns->setChecksLookup([](const ObserverObject &o) { return DnsChecks::fromMap(o.record.ExtraSettings); });
    engine.setProbe(okPing, m_ping.get());
    engine.setProbe(okTcpConnect, m_tcp.get());
    engine.setProbe(okUrl, m_url.get());
    engine.setProbe(okDiskSpace, m_disk.get());
    engine.setProbe(okFolderSize, m_folder.get());
    engine.setProbe(okFilePresent, m_present.get());
    engine.setProbe(okCompareFiles, m_compare.get());
    engine.setProbe(okDatabase, m_database.get());
    engine.setProbe(okDnsRecord, m_dns.get());
}

ProbeSet::~ProbeSet()
{
    // The probes go before the engine: none of them reports any more.
    cancelAll();
    // Every kind from okPing to the last is cleared, not just the nine that were set, so the
    // engine holds no pointer into probes about to be freed.
    for (qint32 kind = okPing; kind <= Records::LastKind; ++kind)
        m_engine.setProbe(kind, nullptr);
}

void ProbeSet::cancelAll()
{
    m_engine.cancelAll();
}

bool ProbeSet::pingAvailable() const
{
    return m_ping->pingAvailable();
}

QString ProbeSet::pingHelp()
{
    return PingProbe::pingUnavailableMessage();
}

HttpClient &ProbeSet::httpClient()
{
    return m_url->client();
}
