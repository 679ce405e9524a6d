#pragma once

#include "core/engine.h"
#include "httpclient.h"
#include "urlchecks.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>

// Kind 3 "URL Request": fetches the object's URL through the shared HTTP
// client (directly or through the object's proxy) and reports whether the
// final answer was a success, and passed the object's own checks when it
// has any (UrlChecks: accepted statuses, a keyword, certificate expiry,
// response time).
//
// The fetch runs on the event loop: test() starts it and returns, the row
// keeps "TEST", and the outcome reaches ReportOutcome later, for the object
// that was tested wherever it moved meanwhile (it is followed by its id) and
// not at all when that object is gone. A failure carries the probe's account
// of it in Outcome::details.
class UrlProbe : public ObserverProbe
{
public:
    // The checks of one object; called when its test starts.
    using ChecksLookup = std::function<UrlChecks(const ObserverObject &object)>;

    // With a client: uses that one (the main window's, shared by every URL
    // object). Without: owns a client of its own for the life of the probe.
    explicit UrlProbe(MonitorEngine &engine, HttpClient *client = nullptr);
    ~UrlProbe() override;

    void test(int position) override { TestUrl(position); }
    // Starts the fetch of the object's URL; an object whose fetch is still
    // under way is not fetched a second time (its outcome is on its way).
    void TestUrl(int position);
    // Abandons every fetch in flight: none reaches ReportOutcome afterwards.
    void cancelAll() override;
    int fetchesInFlight() const { return int(m_inFlight.size()); }

    // Where the objects' checks come from; unset, no object has any.
    void setChecksLookup(ChecksLookup lookup) { m_checks = std::move(lookup); }

    HttpClient &client() { return *m_client; }

    // The outcome values for a URL (the text as stored in Target).
    static Outcome outcomeFor(const QString &url, bool pass);
    // ... with the cause and response time of the fetch, judged by the
    // checks at the moment given (UTC; the current time when invalid).
    static Outcome outcomeFor(const QString &url, const HttpClient::Result &result,
                              const UrlChecks &checks = UrlChecks(), const QDateTime &now = QDateTime());
    // Why a fetch that succeeded fails the checks ("certificate expires in 5
    // days", "answered in 1,240 ms, slower than 800 ms"); empty when it
    // passes them. The statuses are the client's to judge.
    static QString checkFailure(const UrlChecks &checks, const HttpClient::Result &result, const QDateTime &now);
    // The account of a failure: plain-text lines "label: value".
    static QString failureDetails(const HttpClient::Result &result, const QString &cause);

private:
    MonitorEngine &m_engine;
    std::unique_ptr<HttpClient> m_ownClient;
    HttpClient *m_client;
    ChecksLookup m_checks;
    std::map<quint64, quint64> m_inFlight; // object id -> fetch id
};
