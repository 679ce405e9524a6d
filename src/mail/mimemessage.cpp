#include "mail/mimemessage.h"

#include "core/ansitext.h"

#include <QFileInfo>

const QByteArray MimeMessage::Boundary = "==============ghyurgtfy573======___";

namespace
{

constexpr int MaxLine = 253;
const char Hex[] = "0123456789ABCDEF";

// Body text with every line break as CR LF, so that no lone CR or LF can
// end a line early on the server's side.
QByteArray normaliseLineEnds(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size() + in.size() / 32 + 2);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool needsQuotedPrintable(const QByteArray &body)
{
    for (char c : body) {
        const uchar u = uchar(c);
        if (u != '\n' && u != '\r' && (u < 0x20 || u > 0x7E))
            return true;
    }
    return false;
}

// Writes the message line by line: each cut to 253 characters, a leading
// "." doubled so that no line of the message can end it, CR LF appended.
class Writer
{
public:
    MailSteps steps;

    void line(const QByteArray &text)
    {
        QByteArray bytes = text.left(MaxLine);
        if (bytes.startsWith('.'))
            bytes.prepend('.');
        bytes += "\r\n";
        steps << MailStep::send(bytes, Ansi::toUnicode(bytes));
    }
    void report(SendMailInfo info, const QString &text = QString()) { steps << MailStep::report(info, text); }

    // The body in pieces, each encoded when the message says so, with the
    // quoted-printable line counter running on across pieces.
    void body(const MailMessage &m)
    {
        const QByteArray &body = m.body;
        report(smMessageSize, QString::number(body.size()));
        int counter = 0;
        bool atLineStart = true;
        for (qsizetype at = 0; at < body.size(); at += MimeMessage::PieceSize) {
            const QByteArray piece = body.mid(at, MimeMessage::PieceSize);
            QByteArray encoded;
            if (m.quotedPrintable) {
                encoded.reserve(piece.size() * 5);
                for (char c : piece) {
                    const uchar u = uchar(c);
                    if (u < 0x21 || u == 0x3D || u > 0x7E) {
                        encoded += '=';
                        encoded += Hex[u >> 4];
                        encoded += Hex[u & 15];
                        counter += 3;
                    } else {
                        encoded += c;
                        counter += 1;
                    }
                    if (counter > 70) {
                        encoded += "=\r\n";
                        counter = 0;
                    }
                }
            } else {
                encoded = piece;
            }
            // A line that begins with "." gets a second one, also after a
            // soft line break.
            QByteArray wire;
            wire.reserve(encoded.size() + encoded.size() / 64 + 2);
            for (char c : encoded) {
                if (atLineStart && c == '.')
                    wire += '.';
                wire += c;
                atLineStart = c == '\n';
            }
            steps << MailStep::send(wire, Ansi::toUnicode(wire));
            report(smSendingMessage, QString::number(at + piece.size()));
        }
    }

    void attachments(const QList<MailAttachment> &files)
    {
        const QByteArray &b = MimeMessage::Boundary;
        for (const MailAttachment &file : files) {
            if (!file.readable) {
                report(smBadAttachment, file.path);
                continue;
            }
            const QByteArray base = MimeMessage::headerWord(
                QFileInfo(file.path).fileName().replace(QLatin1Char('"'), QLatin1Char('\'')));
            report(smAttachmentName, file.path);
            report(smAttachmentSize, QString::number(file.content.size()));
            line("--" + b);
            line("Content-Type: application/octet-stream; name=\"" + base + "\"");
            line("Content-Transfer-Encoding: base64");
            line("Content-Disposition: attachment; filename=\"" + base + "\"");
            line(QByteArray());
            // 57 input bytes make one 76-character base64 line.
            constexpr qsizetype Chunk = 57 * 36;
            for (qsizetype at = 0; at < file.content.size(); at += Chunk) {
                const QByteArray encoded = file.content.mid(at, Chunk).toBase64();
                QByteArray lines;
                for (qsizetype i = 0; i < encoded.size(); i += 76)
                    lines += encoded.mid(i, 76) + "\r\n";
                steps << MailStep::send(lines, QString::fromLatin1(lines));
                report(smAttachmentBytes, QString::number(qMin(at + Chunk, file.content.size())));
            }
            line(QByteArray());
        }
        line("--" + b + "--");
    }
};

} // namespace

QByteArray MimeMessage::headerBytes(const QString &text)
{
    QByteArray b = Ansi::fromUnicode(text);
    for (char &c : b)
        if (c == '\r' || c == '\n')
            c = ' ';
    return b;
}

QString MimeMessage::flatText(const QString &text)
{
    QString t = text;
    for (QChar &c : t)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return t;
}

QByteArray MimeMessage::headerWord(const QString &raw, int maxLength)
{
    const QString text = flatText(raw);
    bool high = false;
    bool latin1 = true;
    for (QChar c : text) {
        if (c.unicode() > 0x7E)
            high = true;
        if (c.unicode() > 0xFF)
            latin1 = false;
    }
    if (!high)
        return Ansi::fromUnicode(text);
    enum { Latin1, CodePage, Utf8 } set = latin1 ? Latin1 : Ansi::fitsCodePage(text) ? CodePage : Utf8;
    QByteArray out = set == Latin1 ? "=?ISO-8859-1?Q?" : set == CodePage ? "=?windows-1252?Q?" : "=?UTF-8?Q?";
    for (qsizetype i = 0; i < text.size(); ++i) {
        // One character at a time (a surrogate pair is one), so a cut never
        // falls inside a character's bytes.
        qsizetype n = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            n = 2;
        const QString ch = text.mid(i, n);
        i += n - 1;
        const QByteArray bytes = set == Latin1 ? ch.toLatin1() : set == CodePage ? Ansi::fromUnicode(ch) : ch.toUtf8();
        QByteArray unit;
        for (char c : bytes) {
            const uchar u = uchar(c);
            if (u == ' ')
                unit += '_';
            // '?' and '_' are encoded too: left bare they end the word early
            // or turn into a blank when it is decoded.
            else if (u >= 0x21 && u <= 0x7E && u != '=' && u != '?' && u != '_')
                unit += char(u);
            else {
                unit += '=';
                unit += Hex[u >> 4];
                unit += Hex[u & 15];
            }
        }
        if (maxLength >= 0 && out.size() + unit.size() + 2 > maxLength)
            break;
        out += unit;
    }
    out += "?=";
    return out;
}

void MimeMessage::setBody(MailMessage &m, const QString &text, bool hasLines)
{
    // The whole body is one text, so that its bytes have one character set
    // and the label says which.
    const QByteArray bytes = Ansi::fromUnicode(text);
    bool ascii = true;
    for (char c : bytes)
        if (uchar(c) > 0x7F)
            ascii = false;
    m.charset = ascii ? "us-ascii" : Ansi::fitsCodePage(text) ? "windows-1252" : "utf-8";
    m.hasBody = hasLines || !bytes.isEmpty();
    m.body = normaliseLineEnds(bytes);
    m.quotedPrintable = needsQuotedPrintable(m.body);
}

MailSteps MimeMessage::build(const MailMessage &m, const QList<MailAttachment> &attachments)
{
    Writer w;
    w.line("From: " + headerWord(m.fromName, MaxLine - 6) + " <" + m.fromAddress + ">");
    for (const MailRecipient &r : m.to)
        w.line(r.name.isEmpty() ? "To: " + r.address + ";" : "To: " + headerWord(r.name) + " <" + r.address + ">");
    for (const MailRecipient &r : m.cc)
        w.line(r.name.isEmpty() ? "cc: " + r.address : "cc: " + headerWord(r.name) + " <" + r.address + ">");
    // The cut at 253 characters falls after the encoded word, never in it.
    if (!m.subject.isEmpty())
        w.line("Subject: " + headerWord(m.subject, MaxLine - 9) + "  ");
    w.line("Mime-Version: 1.0");
    const bool multipart = !m.attachments.isEmpty();
    auto textType = [&] {
        w.line("Content-Type: text/plain; charset=\"" + m.charset + "\"");
        if (m.quotedPrintable)
            w.line("Content-Transfer-Encoding: quoted-printable");
    };
    if (multipart)
        w.line("Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"");
    else
        textType();
    for (const QString &h : m.headers) {
        const qsizetype colon = h.indexOf(QLatin1String(": "));
        const QByteArray name = Ansi::fromUnicode(colon < 0 ? h : h.left(colon + 2));
        w.line(colon < 0 ? name : name + headerWord(h.mid(colon + 2), MaxLine - int(name.size())) + "  ");
    }
    w.line(QByteArray());
    if (multipart && m.hasBody) {
        w.line("--" + Boundary);
        textType();
        w.line(QByteArray());
    }
    if (m.hasBody) {
        w.body(m);
        w.line(QByteArray());
    }
    if (multipart)
        w.attachments(attachments);
    // The closing line, the only one whose "." is not doubled.
    w.steps << MailStep::send(".\r\n", QStringLiteral(".\r\n"));
    return w.steps;
}
