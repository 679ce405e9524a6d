// The SMTP dialogue fed the input as the server's side of a conversation,
// once plain and once with STARTTLS and a login (TLS is up as soon as it is
// asked for). Whatever the server says: every command written is one line
// with nothing that could start another, nothing follows the end, and the
// conversation ends exactly once when the server closes.
#include "fuzzsupport.h"

#include "mail/smtpdialogue.h"

namespace
{

void converse(const QByteArray &input, SmtpDialogue::Security security, const QString &user)
{
    SmtpDialogue::Settings s;
    s.localHost = "client.example.com";
    s.from = "sentrova@example.com";
    s.recipients = {"ops@example.com", "night@example.com"};
    s.security = security;
    s.user = user;
    s.password = QStringLiteral("s3cret");
    SmtpDialogue d(s);

    int ends = 0;
    bool tlsAsked = false;
    auto carryOut = [&](const MailSteps &steps) {
        for (const MailStep &step : steps) {
            FUZZ_CHECK(ends == 0);
            switch (step.kind) {
            case MailStep::Send:
                FUZZ_CHECK(step.bytes.endsWith("\r\n"));
                FUZZ_CHECK(step.bytes.count('\r') == 1 && step.bytes.count('\n') == 1);
                FUZZ_CHECK(step.bytes.size() <= 255);
                break;
            case MailStep::StartTls:
                tlsAsked = true;
                break;
            case MailStep::Fail:
            case MailStep::Finish:
                ++ends;
                FUZZ_CHECK(d.over());
                break;
            default:
                break;
            }
        }
    };
    carryOut(d.connected());
    // The input in pieces of varying size, as reads would bring it.
    qsizetype at = 0;
    for (int i = 0; at < input.size(); ++i) {
        const qsizetype n = 1 + (uchar(input.at(at)) + i) % 97;
        d.feed(input.mid(at, n));
        at += n;
        while (d.hasLine())
            carryOut(d.nextLine());
        if (tlsAsked) {
            tlsAsked = false;
            carryOut(d.tlsReady());
        }
    }
    FUZZ_CHECK(!d.hasLine() || d.over());
    carryOut(d.serverClosed());
    FUZZ_CHECK(ends == 1);
    FUZZ_CHECK(d.over());
    FUZZ_CHECK(d.serverClosed().isEmpty() && d.silenceExpired().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    converse(input, SmtpDialogue::SecurityNone, QString());
    converse(input, SmtpDialogue::SecurityStartTls, QStringLiteral("alice"));
    return 0;
}
