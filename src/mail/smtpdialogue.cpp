/*
 * Runs the client side of one SMTP conversation as a state machine with no I/O of its own. Each
 * event method returns the MailSteps the caller must carry out. Received bytes collect in m_input,
 * nextLine cuts one CR LF line from m_inputStart and hands it to reply. reply sorts the line into
 * refusal, continuation or acceptance, and acceptance calls advance, which sends the command that
 * follows from m_state and moves m_state on. Once fail or a finish sets m_over, every event method
 * returns an empty list.
 */
#include "mail/smtpdialogue.h"

#include "core/ansitext.h"

namespace
{

// Every command line is cut to 253 characters before its CR LF.
constexpr int MaxCommand = 253;

} // namespace

SmtpDialogue::SmtpDialogue(const Settings &settings) : m_settings(settings) {}

bool SmtpDialogue::extended() const
{
    // EHLO is used only when TLS (implicit or STARTTLS) or a login must be negotiated; a plain
    // anonymous send keeps to HELO.
    return m_settings.security != SecurityNone || !m_settings.user.isEmpty();
}

void SmtpDialogue::line(MailSteps &steps, const QByteArray &text)
{
    // The cut comes before CR LF is added, so a line is at most 255 bytes on the wire; a 300-byte
    // command keeps its first 253 bytes.
    const QByteArray bytes = text.left(MaxCommand) + "\r\n";
    steps << MailStep::send(bytes, Ansi::toUnicode(bytes));
}

void SmtpDialogue::fail(MailSteps &steps, MailStep step)
{
    // m_over is set before the step is added, so this failure is the last step the dialogue ever
    // produces.
    m_over = true;
    steps << step;
}

MailSteps SmtpDialogue::connected()
{
    MailSteps steps;
    if (m_over)
        return steps;
    // The buffer and acceptance flag are reset for a fresh greeting wait; m_tls, m_authenticated
    // and m_capabilities are left as they are.
    m_state = State::AwaitingGreeting;
    m_accepted = false;
    m_input.clear();
    m_inputStart = 0;
    // feed drops bytes while in TlsConnecting, and tlsReady later moves back to AwaitingGreeting.
    if (m_settings.security == SecurityTls) {
        // TLS from the first byte: the greeting comes once it is up.
        m_state = State::TlsConnecting;
        steps << MailStep::of(MailStep::StartTls);
    }
    return steps;
}

MailSteps SmtpDialogue::continueOnOpenConnection()
{
    MailSteps steps;
    if (m_over)
        return steps;
    // advance in HeloSent sends MAIL FROM at once, so no greeting, EHLO or login is exchanged
    // again.
    m_state = State::HeloSent;
    advance(steps);
    return steps;
}

MailSteps SmtpDialogue::tlsReady()
{
    MailSteps steps;
    if (m_over)
        return steps;
    m_tls = true;
    // After implicit TLS this only lets the greeting be read. After STARTTLS it discards the
    // clear-text EHLO results. In any other state only m_tls changes.
    if (m_state == State::TlsConnecting) {
        m_state = State::AwaitingGreeting;
    } else if (m_state == State::TlsHandshake) {
        // What the server said before TLS counts for nothing now: greet it
        // again and learn what it offers over TLS.
        m_capabilities.clear();
        m_replyLines.clear();
        m_input.clear();
        m_inputStart = 0;
        // The new EHLO reply fills m_replyLines; advance copies it into m_capabilities and
        // afterCapabilities, now seeing m_tls, goes on to login or MAIL FROM.
        m_state = State::EhloSent;
        line(steps, "EHLO " + m_settings.localHost);
    }
    return steps;
}

MailSteps SmtpDialogue::tlsFailed(const QString &reason, bool certificateRefused)
{
    MailSteps steps;
    if (m_over)
        return steps;
    MailStep f = MailStep::fail(smTlsError, QStringLiteral("TLS handshake failed: ") + reason);
    // A refused certificate is final; every other handshake failure is marked transient.
    f.transient = !certificateRefused;
    fail(steps, f);
    return steps;
}

void SmtpDialogue::feed(const QByteArray &bytes)
{
    // Nothing the server says in the clear while TLS is being set up is a
    // reply.
    if (m_over || bytes.isEmpty() || m_state == State::TlsConnecting || m_state == State::TlsHandshake)
        return;
    // The handled prefix is dropped only once it is at least half the buffer, so appends rarely
    // shift memory; with 100 bytes held and m_inputStart at 60, the 60 go before the new bytes are
    // appended.
    if (m_inputStart > 0 && m_inputStart >= m_input.size() / 2) {
        m_input.remove(0, m_inputStart);
        m_inputStart = 0;
    }
    m_input.append(bytes);
}

bool SmtpDialogue::hasLine() const
{
    if (m_over)
        return false;
    // An overlong partial line also counts, so that the caller calls nextLine and the send ends
    // with a protocol error.
    return m_input.indexOf("\r\n", m_inputStart) >= 0 || m_input.size() - m_inputStart > MaxReplyLine;
}

MailSteps SmtpDialogue::nextLine(bool *finalReply)
{
    if (finalReply)
        *finalReply = false;
    MailSteps steps;
    if (m_over)
        return steps;
    const qsizetype end = m_input.indexOf("\r\n", m_inputStart);
    if (end < 0) {
        // Without CR LF, more than MaxReplyLine waiting bytes fail the dialogue, reporting the
        // first 4096; fewer simply wait for more input.
        if (m_input.size() - m_inputStart > MaxReplyLine) {
            const QByteArray partial = m_input.mid(m_inputStart, MaxReplyLine);
            m_input.clear();
            m_inputStart = 0;
            fail(steps, MailStep::fail(smProtocolError, QStringLiteral("Unexpected response: ") +
                                                             Ansi::toUnicode(partial)));
        }
        return steps;
    }
    const QByteArray text = m_input.mid(m_inputStart, end - m_inputStart);
    // This skips the CR LF. A line that used up the buffer empties it at once, keeping
    // m_inputStart at zero.
    m_inputStart = end + 2;
    if (m_inputStart == m_input.size()) {
        m_input.clear();
        m_inputStart = 0;
    }
    return reply(text, finalReply);
}

MailSteps SmtpDialogue::reply(const QByteArray &text, bool *finalReply)
{
    MailSteps steps;
    // Every line, refused or not, is first reported as incoming trace.
    steps << MailStep::report(smTraceIn, Ansi::toUnicode(text));
    const int code = MailErrors::replyCode(text);
    auto unexpected = [&] {
        fail(steps, MailStep::fail(smProtocolError, QStringLiteral("Unexpected response: ") + Ansi::toUnicode(text),
                                   code));
    };
    if (text.isEmpty()) {
        // An empty line is no reply at all.
        unexpected();
        return steps;
    }
    // For example, "250-PIPELINING" has '-' at index 3 and continues, while "250 OK" and "250" end
    // the reply.
    const bool more = text.size() >= 4 && text.at(3) == '-';
    const char first = text.at(0);
    if (first == '4' || first == '5' || first == '-') {
        switch (m_state) {
        // Only a reply's final line sets a flag: '4' sets deferred, '5' or '-' sets refused. The
        // break leads on to the acceptance path, so advance still sends the next recipient or
        // DATA.
        case State::RcptSent:
            // The refused recipient is skipped; the dialogue goes on.
            steps << MailStep::report(smBadAddress, Ansi::toUnicode(m_lastRecipient));
            if (!more) {
                if (first == '4')
                    m_recipientDeferred = true;
                else
                    m_recipientRefused = true;
            }
            break;
        case State::EhloSent:
            // Only a final 5xx to EHLO falls back to HELO; a 4xx or '-' line fails the dialogue.
            if (first == '5') {
                if (more)
                    return steps;
                // A server that does not know EHLO: greet it the old way.
                if (finalReply)
                    *finalReply = true;
                // advance in HeloFallbackSent clears m_capabilities, so afterCapabilities finds
                // neither STARTTLS nor AUTH.
                m_state = State::HeloFallbackSent;
                line(steps, "HELO " + m_settings.localHost);
                return steps;
            }
            unexpected();
            return steps;
        case State::StartTlsSent: {
            if (more)
                return steps;
            MailStep f = MailStep::fail(smTlsError, QStringLiteral("STARTTLS refused: ") + Ansi::toUnicode(text), code);
            f.quitFirst = true;
            fail(steps, f);
            return steps;
        }
        case State::AuthPlainSent:
        case State::AuthLoginSent:
        case State::AuthUserSent:
        case State::AuthPasswordSent:
            if (more)
                return steps;
            fail(steps, MailStep::fail(smLoginRefused, QStringLiteral("Login refused: ") + Ansi::toUnicode(text), code));
            return steps;
        case State::DataSent:
            // For example, two recipients both answered 451 and then DATA refused gives a
            // transient failure; one 451 and one 550 gives the ordinary failure.
            if (!more && m_recipientDeferred && !m_recipientRefused) {
                // DATA refused because every recipient was put off for now:
                // the next try may deliver.
                MailStep f = MailStep::fail(smProtocolError,
                                            QStringLiteral("Unexpected response: ") + Ansi::toUnicode(text), code);
                f.transient = true;
                fail(steps, f);
                return steps;
            }
            unexpected();
            return steps;
        default:
            unexpected();
            return steps;
        }
    }
    // A line of one to three characters is final; any final line that does
    // not start with "4", "5" or "-" is acceptance, whatever its number.
    if (m_state == State::EhloSent)
        m_replyLines << QString::fromLatin1(text.mid(4)).trimmed().toUpper();
    if (more)
        return steps; // more lines of the same reply follow
    if (finalReply)
        *finalReply = true;
    advance(steps);
    return steps;
}

void SmtpDialogue::afterGreeting(MailSteps &steps)
{
    if (extended()) {
        m_replyLines.clear();
        m_state = State::EhloSent;
        line(steps, "EHLO " + m_settings.localHost);
    } else {
        m_state = State::HeloSent;
        line(steps, "HELO " + m_settings.localHost);
    }
}

void SmtpDialogue::afterCapabilities(MailSteps &steps)
{
    // This matches a whole keyword or a keyword followed by a space, so "STARTTLS" matches
    // "STARTTLS" but not "STARTTLSX".
    const auto offers = [this](const QString &word) {
        for (const QString &c : m_capabilities)
            if (c == word || c.startsWith(word + QLatin1Char(' ')))
                return true;
        return false;
    };
    // STARTTLS is asked for only once: after tlsReady m_tls is true, and the second pass goes on
    // to login.
    if (m_settings.security == SecurityStartTls && !m_tls) {
        if (!offers(QStringLiteral("STARTTLS"))) {
            MailStep f = MailStep::fail(smTlsError, QStringLiteral("TLS handshake failed: the server offers no STARTTLS"));
            f.quitFirst = true;
            fail(steps, f);
            return;
        }
        m_state = State::StartTlsSent;
        line(steps, "STARTTLS");
        return;
    }
    if (!m_settings.user.isEmpty() && !m_authenticated) {
        // Never a password in the clear unless the user chose no security.
        if (m_settings.security != SecurityNone && !m_tls) {
            MailStep f = MailStep::fail(smTlsError,
                                        QStringLiteral("TLS handshake failed: the connection is not encrypted"));
            f.quitFirst = true;
            fail(steps, f);
            return;
        }
        QStringList mechanisms;
        // Both "AUTH PLAIN LOGIN" and "AUTH=LOGIN" are read; mid(5) drops the five-character
        // prefix and the rest splits into names.
        for (const QString &c : m_capabilities)
            if (c.startsWith(QLatin1String("AUTH ")) || c.startsWith(QLatin1String("AUTH=")))
                mechanisms << c.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // PLAIN is chosen over LOGIN whatever order the server lists them in.
        if (mechanisms.contains(QLatin1String("PLAIN"))) {
            m_state = State::AuthPlainSent;
            // The token is NUL, user, NUL, password, Base64-encoded with an empty first identity.
            // It bypasses line(), so it is not cut to 253 characters.
            const QByteArray token = (QByteArray(1, '\0') + m_settings.user.toUtf8() + QByteArray(1, '\0') +
                                      m_settings.password.toUtf8())
                                         .toBase64();
            // Credentials are not cut and never shown in the trace.
            steps << MailStep::send("AUTH PLAIN " + token + "\r\n", QStringLiteral("AUTH PLAIN ****\r\n"));
            return;
        }
        if (mechanisms.contains(QLatin1String("LOGIN"))) {
            m_state = State::AuthLoginSent;
            line(steps, "AUTH LOGIN");
            return;
        }
        fail(steps, MailStep::fail(smNoLoginMethod,
                                   QStringLiteral("Login failed: the server offers no login method this program knows (") +
                                       (mechanisms.isEmpty() ? QStringLiteral("none") : mechanisms.join(QLatin1Char(' '))) +
                                       QLatin1Char(')')));
        return;
    }
    sendMailFrom(steps);
}

void SmtpDialogue::sendMailFrom(MailSteps &steps)
{
    m_state = State::MailSent;
    line(steps, "MAIL FROM:<" + m_settings.from + ">");
}

void SmtpDialogue::sendRecipient(MailSteps &steps, const QByteArray &address)
{
    // This is kept so that a refusal of this RCPT can name the address in its smBadAddress report.
    m_lastRecipient = address;
    line(steps, "RCPT TO:<" + address + ">");
    steps << MailStep::report(smRecipient, Ansi::toUnicode(address));
}

void SmtpDialogue::advance(MailSteps &steps)
{
    switch (m_state) {
    case State::AwaitingGreeting:
        afterGreeting(steps);
        break;
    case State::HeloSent:
        sendMailFrom(steps);
        break;
    case State::TlsConnecting:
    case State::TlsHandshake:
        // Nothing is read before TLS is up.
        break;
    case State::EhloSent:
        // Capabilities come from this EHLO reply only, and only once its final line accepted.
        m_capabilities = m_replyLines;
        m_replyLines.clear();
        afterCapabilities(steps);
        break;
    case State::HeloFallbackSent:
        m_capabilities.clear();
        afterCapabilities(steps);
        break;
    case State::StartTlsSent:
        // Nothing sent in the clear after the server's go-ahead may count:
        // it would be read as if it came over TLS.
        m_input.clear();
        m_inputStart = 0;
        m_state = State::TlsHandshake;
        steps << MailStep::of(MailStep::StartTls);
        break;
    case State::AuthPlainSent:
    case State::AuthPasswordSent:
        m_authenticated = true;
        sendMailFrom(steps);
        break;
    case State::AuthLoginSent:
        m_state = State::AuthUserSent;
        steps << MailStep::send(m_settings.user.toUtf8().toBase64() + "\r\n", QStringLiteral("****\r\n"));
        break;
    case State::AuthUserSent:
        m_state = State::AuthPasswordSent;
        steps << MailStep::send(m_settings.password.toUtf8().toBase64() + "\r\n", QStringLiteral("****\r\n"));
        break;
    case State::MailSent:
        m_state = State::RcptSent;
        // Index 0 is sent here, so counting resumes at 1; the two flags start anew for each
        // message. value(0) gives an empty address on an empty list.
        m_nextRecipient = 1;
        m_recipientDeferred = m_recipientRefused = false;
        sendRecipient(steps, m_settings.recipients.value(0));
        break;
    case State::RcptSent:
        // For example, with three recipients MailSent sends index 0, each final RCPT reply sends 1
        // and then 2, and the last one sends DATA.
        if (m_nextRecipient < m_settings.recipients.size()) {
            sendRecipient(steps, m_settings.recipients.at(m_nextRecipient++));
        } else {
            m_state = State::DataSent;
            line(steps, "DATA");
        }
        break;
    case State::DataSent:
        m_state = State::MessageSent;
        // The caller writes the message itself; the server's verdict on it arrives in MessageSent.
        steps << MailStep::of(MailStep::SendMessage);
        break;
    case State::MessageSent:
        m_accepted = true;
        steps << MailStep::report(smMessageAccepted);
        // With keepOpen the dialogue ends without QUIT, leaving the connection for
        // continueOnOpenConnection on the next message.
        if (m_settings.keepOpen) {
            m_over = true;
            steps << MailStep::finish(false);
        } else {
            m_state = State::QuitSent;
            line(steps, "QUIT");
        }
        break;
    case State::QuitSent:
        // The server answered QUIT: the conversation is over whether or not
        // it closes its side, so close ours rather than wait for it.
        m_over = true;
        steps << MailStep::finish(true);
        break;
    }
}

MailSteps SmtpDialogue::serverClosed()
{
    MailSteps steps;
    if (m_over)
        return steps;
    steps << MailStep::report(smServerDisconnected);
    // A close before acceptance fails the send. After acceptance, for example when the server
    // closes instead of answering QUIT, the send ends without error.
    if (!m_accepted) {
        fail(steps, MailStep::fail(smPrematureDisconnect, QStringLiteral("Prematurely Disconnected")));
    } else {
        m_over = true;
        steps << MailStep::finish(false);
    }
    return steps;
}

MailSteps SmtpDialogue::socketFailed(int winsockError)
{
    MailSteps steps;
    if (m_over)
        return steps;
    // MailErrors maps the socket error to the failure's code and text.
    const MailErrors::Entry e = MailErrors::fromSocketError(winsockError);
    fail(steps, MailStep::fail(e.code, e.text));
    return steps;
}

MailSteps SmtpDialogue::silenceExpired()
{
    MailSteps steps;
    if (m_over)
        return steps;
    if (m_state == State::QuitSent && m_accepted) {
        // Only the answer to QUIT is missing: the message is delivered.
        m_over = true;
        steps << MailStep::finish(true);
        return steps;
    }
    // Any other silence, including a missing greeting, fails the send with a timeout.
    fail(steps, MailStep::fail(smConnectTimeOut, QStringLiteral("Connection timed out")));
    return steps;
}
