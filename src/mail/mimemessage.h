#pragma once

// The message the mail sender writes after the server's go-ahead to DATA,
// built from the values of one send and nothing else: header lines, the
// body (as it is, or quoted-printable), the attachments and the closing
// ".", each as the steps that report and write it (MailStep).
//
// Texts are QStrings; on the wire they are Windows-1252 bytes where the code
// page can hold the text and UTF-8 otherwise, labelled to match: the body's
// charset is "us-ascii" for ASCII text, else "windows-1252" or "utf-8"; a
// header word says ISO-8859-1 (Latin-1 text), windows-1252 or UTF-8.

#include "mail/mailstep.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct MailRecipient {
    QByteArray address;
    QString name; // empty: no display name
};

struct MailAttachment {
    QString path;
    bool readable = false;
    QByteArray content;
};

// One message: the header values (line breaks already made blanks) and the
// body, prepared by MimeMessage::setBody.
struct MailMessage {
    QString fromName;
    QByteArray fromAddress;
    QList<MailRecipient> to; // one "To: " line each, in order
    QList<MailRecipient> cc; // one "cc: " line each, in order
    QString subject;
    QStringList headers; // extra "Name: value" lines, none empty
    QByteArray charset;  // of the body: us-ascii, windows-1252 or utf-8
    QByteArray body;     // CR LF line ends, not yet encoded
    bool hasBody = false;
    bool quotedPrintable = false;
    QStringList attachments; // file names
};

namespace MimeMessage
{

// The boundary between the parts of a message with attachments.
extern const QByteArray Boundary;
// Body pieces are encoded and reported 2048 bytes at a time.
constexpr int PieceSize = 2048;

// Takes the body text (each line already ended by CR LF, or LF, or CR):
// its bytes with every line break as CR LF, their character set, and
// whether they need quoted-printable (a byte outside CR, LF and 0x20 to
// 0x7E). hasLines: the message has a body even when the text is empty.
void setBody(MailMessage &message, const QString &text, bool hasLines);

// A header value or an address as bytes, CR and LF as blanks, so no value
// can add a header line or an SMTP command.
QByteArray headerBytes(const QString &text);
// Text with CR and LF as blanks.
QString flatText(const QString &text);

// The header-word rule: text with a character above 0x7E goes out as one
// Q-encoded word labelled with its character set, any other text
// unchanged. With maxLength the word is cut between characters so that it
// stays whole ("?=" included) within that many bytes.
QByteArray headerWord(const QString &text, int maxLength = -1);

// Every step of the message, from the "From: " line to the closing ".":
// smTraceOut and the bytes of each line, smMessageSize before the body,
// smSendingMessage after each body piece, and the attachment reports.
// attachments holds the files named in the message, read.
MailSteps build(const MailMessage &message, const QList<MailAttachment> &attachments);

} // namespace MimeMessage
