#include "mail/inetmail.h"

#include "core/ansitext.h"

#include <QFile>
#include <QPointer>

namespace
{

// Most body text taken from OnFeedData for one message.
constexpr qsizetype MaxFedData = 16 * 1024 * 1024;
// Bytes of consecutive lines gathered before they are written together.
constexpr qsizetype BatchSize = 16 * 1024;
// While this much waits for the socket, the next step waits for room.
constexpr qint64 HighWater = 64 * 1024;

} // namespace

SendMail::SendMail(QObject *parent) : QObject(parent)
{
    m_transport.setConnectTimeout(30);
    m_transport.setResolveTimeout(30);
    m_transport.onResolved = [this](int error) { resolved(error); };
    m_transport.onConnected = [this](int error) { connected(error); };
    m_transport.onReceived = [this](const QByteArray &bytes) { received(bytes); };
    m_transport.onClosed = [this](int error) { closed(error); };
    m_transport.onTimedOut = [this] { timedOut(); };
    m_transport.onTlsReady = [this] {
        if (!m_busy || m_ended || !m_dialogue)
            return;
        m_lastTlsResumed = m_transport.tlsResumed();
        run(m_dialogue->tlsReady());
    };
    m_transport.onTlsFailed = [this](const QString &reason, bool certificateRefused) {
        if (!m_busy || m_ended || !m_dialogue)
            return;
        run(m_dialogue->tlsFailed(reason, certificateRefused));
    };
    m_transport.onWritten = [this] {
        if (!m_busy || m_ended)
            return;
        // Our bytes are moving: the server is doing its part.
        armSilence();
        pump();
    };
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &SendMail::silenceExpired);
}

SendMail::~SendMail()
{
    // Closed before anything else goes, so that no handler of the
    // connection can reach a sender half taken apart.
    m_transport.close();
}

void SendMail::setSMTP_Server(const QString &server)
{
    if (server.isEmpty())
        return;
    m_server = server;
    // An IPv6 address ("::1", "[2001:db8::1]") is an address too, never a
    // name to resolve.
    m_serverIsAddress = (server.at(0) >= QLatin1Char('0') && server.at(0) <= QLatin1Char('9')) ||
                        MailTransport::isIPv6Literal(server);
}

void SendMail::setAction(TMailAction action)
{
    switch (action) {
    case TMailAction::None:
        break;
    case TMailAction::Send_Mail:
        startSend();
        break;
    case TMailAction::Cancel_SendMail:
        if (m_busy && !m_ended) {
            m_lastMailError = smCanceled;
            abortSend();
        } else if (!m_busy && m_transport.descriptor() >= 0) {
            // Nothing under way: a connection kept open is let go.
            m_transport.close();
        }
        break;
    }
}

void SendMail::info(SendMailInfo what, const QString &addInfo)
{
    if (!OnMailInfo)
        return;
    ++m_handlerDepth;
    QPointer<SendMail> self(this);
    OnMailInfo(this, what, addInfo);
    if (self)
        leaveHandler();
}

void SendMail::leaveHandler()
{
    if (--m_handlerDepth == 0 && m_donePending) {
        // The done notice came while a handler ran; it is told now, from the
        // event loop, never from inside the ended send's own calls.
        m_donePending = false;
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this, [this, generation] { doneNotice(generation); }, Qt::QueuedConnection);
    }
}

bool SendMail::takeProperties()
{
    auto entry = [](const QString &text) {
        const qsizetype bar = text.indexOf(QLatin1Char('|'));
        MailRecipient r;
        r.address = MimeMessage::headerBytes(bar < 0 ? text : text.left(bar));
        if (bar >= 0)
            r.name = MimeMessage::flatText(text.mid(bar + 1).left(999));
        return r;
    };
    auto entries = [&](const QStringList &list) {
        QList<MailRecipient> out;
        for (const QString &t : list) {
            MailRecipient r = entry(t);
            if (!r.address.isEmpty())
                out.append(r);
        }
        return out;
    };
    Send s;
    s.server = m_server;
    s.serverIsAddress = m_serverIsAddress;
    s.port = m_port;
    s.acceptUntrusted = m_acceptUntrusted;
    s.extraCa = m_extraCa;
    MailMessage &m = s.message;
    m.fromName = MimeMessage::flatText(m_fromName);
    m.fromAddress = MimeMessage::headerBytes(m_fromAddress);
    m.subject = MimeMessage::flatText(m_subject);
    for (const QString &h : m_headers) {
        const QString line = MimeMessage::flatText(h);
        if (!line.isEmpty()) // an empty line would end the header early
            m.headers.append(line);
    }
    m.attachments = m_attachments;

    // The first recipient: TO_Address, else the first entry of ListTo, of
    // Listcc or of ListBcc, which is then not sent again. It heads the header
    // lines of its list; bcc recipients get none.
    QList<MailRecipient> to = entries(m_listTo), cc = entries(m_listCc), bcc = entries(m_listBcc);
    MailRecipient first;
    int firstList = -1;
    if (!m_toAddress.isEmpty()) {
        first.address = MimeMessage::headerBytes(m_toAddress);
        first.name = MimeMessage::flatText(m_toName);
        firstList = 0;
    } else {
        QList<MailRecipient> *lists[] = {&to, &cc, &bcc};
        for (int i = 0; i < 3 && firstList < 0; ++i) {
            if (!lists[i]->isEmpty()) {
                first = lists[i]->takeFirst();
                firstList = i;
            }
        }
    }
    m.to = to;
    m.cc = cc;
    if (firstList == 0)
        m.to.prepend(first);
    else if (firstList == 1)
        m.cc.prepend(first);

    SmtpDialogue::Settings settings;
    settings.localHost = Ansi::fromUnicode(MailTransport::localHostName());
    settings.from = m.fromAddress;
    if (firstList >= 0)
        settings.recipients << first.address;
    for (const QList<MailRecipient> *list : {&to, &cc, &bcc})
        for (const MailRecipient &r : *list)
            settings.recipients << r.address;
    settings.security = SmtpDialogue::Security(m_security);
    settings.user = m_user;
    settings.password = m_password;
    settings.keepOpen = m_keepOpen;

    QString text;
    for (const QString &line : m_mailText)
        text += line + QLatin1String("\r\n");
    if (OnFeedData) {
        for (;;) {
            QString data;
            ++m_handlerDepth;
            OnFeedData(this, data);
            leaveHandler();
            if (data.isEmpty() || text.size() > MaxFedData)
                break;
            text += data;
        }
    }
    MimeMessage::setBody(m, text, !m_mailText.isEmpty());

    m_send = std::move(s);
    m_dialogue = std::make_unique<SmtpDialogue>(settings);
    return firstList >= 0;
}

void SendMail::startSend()
{
    if (m_busy) {
        info(smAlreadyBusy);
        return;
    }
    // Busy from here on, so that a request made from a handler called while
    // the values are taken (OnFeedData) is refused as well.
    m_busy = true;
    m_ended = false;
    m_connectedUp = false;
    m_closedWith = -1;
    m_donePending = false;
    m_steps.clear();
    m_batch.clear();
    m_lastMailError = smNone;
    m_lastReplyCode = 0;
    m_lastTransient = false;
    m_lastTlsResumed = false;
    ++m_generation;
    const bool anyRecipient = takeProperties();
    if (!anyRecipient) {
        reportError(smMailDestinationError, QStringLiteral("Mail Destination Error"), 0, false);
        return;
    }
    m_started = true;

    if (m_keepOpen && m_transport.isConnected()) {
        // The connection of the last message is still up.
        m_connectedUp = true;
        run(m_dialogue->continueOnOpenConnection());
        return;
    }
    m_transport.close(); // whatever is left of an earlier conversation
    if (m_send.serverIsAddress) {
        if (const int e = m_transport.connectTo(m_send.server, m_send.port))
            reportSocketError(e);
        return;
    }
    const quint64 generation = m_generation;
    QPointer<SendMail> self(this);
    info(smResolvingAddress, m_send.server);
    if (!self || !current(generation))
        return;
    if (const int e = m_transport.resolve(m_send.server))
        reportSocketError(e);
}

void SendMail::resolved(int error)
{
    if (!m_busy || m_ended)
        return;
    if (error) {
        reportSocketError(error);
        return;
    }
    const quint64 generation = m_generation;
    const QHostAddress address = m_transport.resolvedAddress();
    QPointer<SendMail> self(this);
    info(smAddressResolved, address.toString());
    if (!self || !current(generation))
        return;
    if (const int e = m_transport.connectTo(address, m_send.port))
        reportSocketError(e);
}

void SendMail::connected(int error)
{
    if (!m_busy || m_ended)
        return;
    if (error) {
        reportSocketError(error);
        return;
    }
    m_connectedUp = true;
    const quint64 generation = m_generation;
    QPointer<SendMail> self(this);
    info(smServerConnected, m_transport.peerAddress().toString());
    if (!self || !current(generation))
        return;
    run(m_dialogue->connected());
}

void SendMail::received(const QByteArray &bytes)
{
    // Between sends (a connection kept open) what the server says is
    // dropped: nobody asked it anything.
    if (!m_busy || m_ended || !m_dialogue)
        return;
    m_dialogue->feed(bytes);
    pump();
}

void SendMail::closed(int error)
{
    if (!m_busy || m_ended || !m_dialogue)
        return;
    // Handled once the lines that came before it are.
    m_closedWith = error;
    pump();
}

void SendMail::timedOut()
{
    if (!m_busy || m_ended)
        return;
    reportError(smConnectTimeOut, QStringLiteral("Connection timed out"), 0, true);
}

void SendMail::silenceExpired()
{
    if (!m_busy || m_ended || !m_dialogue)
        return;
    run(m_dialogue->silenceExpired());
}

void SendMail::armSilence()
{
    if (m_timeoutReply > 0 && m_busy && !m_ended && m_connectedUp)
        m_silence.start(m_timeoutReply * 1000);
}

void SendMail::run(const MailSteps &steps)
{
    for (const MailStep &s : steps)
        m_steps.push_back(s);
    pump();
}

// Carries out the steps handed out, then the reply lines that wait, one at
// a time, and the server's close last. A handler may let events run, and
// with them this function again: the inner call returns at once and this
// one goes on with whatever is then to do, for whichever send is then
// under way.
void SendMail::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    QPointer<SendMail> self(this);
    // Data that comes meanwhile waits in the socket, read after this.
    m_transport.holdReading(true);
    for (;;) {
        if (!m_busy || m_ended || !m_dialogue)
            break;
        if (!m_steps.empty()) {
            const MailStep step = m_steps.front();
            if (step.kind == MailStep::Send && m_closedWith < 0 &&
                m_transport.bytesToWrite() + m_batch.size() >= HighWater) {
                // The server is slow to take what we wrote: wait for room.
                if (!flushBatch())
                    continue;
                if (m_transport.bytesToWrite() >= HighWater)
                    break;
            }
            m_steps.pop_front();
            execute(step);
            if (!self)
                return;
            continue;
        }
        if (m_dialogue->hasLine()) {
            bool finalReply = false;
            const MailSteps steps = m_dialogue->nextLine(&finalReply);
            if (finalReply) {
                // The server has answered: it owes nothing until we write.
                m_silence.stop();
            }
            for (const MailStep &s : steps)
                m_steps.push_back(s);
            continue;
        }
        if (m_closedWith >= 0) {
            const int error = m_closedWith;
            m_closedWith = -1;
            const MailSteps steps = error ? m_dialogue->socketFailed(error) : m_dialogue->serverClosed();
            for (const MailStep &s : steps)
                m_steps.push_back(s);
            continue;
        }
        break;
    }
    flushBatch();
    m_pumping = false;
    if (!self)
        return;
    m_transport.holdReading(false);
    if (m_busy && !m_ended && !m_silence.isActive())
        armSilence();
}

void SendMail::execute(const MailStep &step)
{
    const quint64 generation = m_generation;
    QPointer<SendMail> self(this);
    switch (step.kind) {
    case MailStep::Report:
        info(step.info, step.text);
        return;
    case MailStep::Send:
        info(smTraceOut, step.text);
        if (!self || !current(generation))
            return;
        if (m_closedWith >= 0)
            return; // the server is gone: nothing more reaches it
        m_batch += step.bytes;
        if (m_batch.size() >= BatchSize)
            flushBatch();
        return;
    default:
        break;
    }
    if (!flushBatch() || !current(generation))
        return;
    switch (step.kind) {
    case MailStep::StartTls: {
        TlsChannel::Options o;
        o.peerName = m_send.server;
        o.port = m_send.port;
        o.acceptUntrusted = m_send.acceptUntrusted;
        o.extraAnchors = m_send.extraCa;
        m_transport.startTls(o);
        armSilence(); // the server owes the handshake
        return;
    }
    case MailStep::SendMessage:
        writeMessage();
        return;
    case MailStep::Fail:
        reportError(step.error, step.text, step.replyCode, step.transient, step.quitFirst);
        return;
    case MailStep::Finish:
        if (step.close)
            m_transport.close();
        endSend();
        return;
    default:
        return;
    }
}

// Writes the gathered bytes; false when the connection broke (the send has
// then ended with the error).
bool SendMail::flushBatch()
{
    if (m_batch.isEmpty())
        return true;
    const QByteArray bytes = std::move(m_batch);
    m_batch.clear();
    if (const int e = m_transport.write(bytes)) {
        reportSocketError(e);
        return false;
    }
    // Now the server owes the answer (or room for the rest).
    armSilence();
    return true;
}

void SendMail::writeMessage()
{
    QList<MailAttachment> files;
    for (const QString &name : m_send.message.attachments) {
        MailAttachment a;
        a.path = name;
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            a.readable = true;
            a.content = file.readAll();
        }
        files << a;
    }
    const MailSteps steps = MimeMessage::build(m_send.message, files);
    // Ahead of anything else still to do.
    for (auto it = steps.crbegin(); it != steps.crend(); ++it)
        m_steps.push_front(*it);
}

void SendMail::reportError(SendMailError error, const QString &text, int replyCode, bool transient, bool quitFirst)
{
    if (m_ended || !m_busy)
        return;
    const quint64 generation = m_generation;
    QPointer<SendMail> self(this);
    m_lastMailError = error;
    m_lastReplyCode = replyCode;
    m_lastTransient = transient;
    if (OnMailError) {
        ++m_handlerDepth;
        OnMailError(this, error, text);
        if (!self)
            return;
        leaveHandler();
    }
    if (!current(generation))
        return;
    if (quitFirst && m_transport.isConnected()) {
        // The conversation ends politely: the server hears QUIT before the
        // connection closes.
        info(smTraceOut, QStringLiteral("QUIT\r\n"));
        if (!self || !current(generation))
            return;
        m_transport.write("QUIT\r\n");
    }
    abortSend();
}

void SendMail::reportSocketError(int winsockError)
{
    const MailErrors::Entry e = MailErrors::fromSocketError(winsockError);
    reportError(e.code, e.text, 0, MailErrors::isTransient(e.code, 0));
}

void SendMail::clearRecipients()
{
    m_toAddress.clear();
    m_toName.clear();
    m_listTo.clear();
    m_listCc.clear();
    m_listBcc.clear();
}

void SendMail::abortSend()
{
    if (m_ended)
        return;
    clearRecipients();
    m_transport.close();
    endSend();
}

void SendMail::endSend()
{
    if (m_ended)
        return;
    m_ended = true;
    clearRecipients();
    m_silence.stop();
    m_steps.clear();
    m_batch.clear();
    m_closedWith = -1;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation] { doneNotice(generation); }, Qt::QueuedConnection);
}

void SendMail::doneNotice(quint64 generation)
{
    if (generation != m_generation || !m_busy || !m_ended)
        return;
    if (m_handlerDepth > 0) {
        // A handler of the ended send is still running further up the stack
        // (it let events run): the send has fully ended only once it returns.
        m_donePending = true;
        return;
    }
    m_busy = false;
    if (OnDone)
        OnDone(this);
}
