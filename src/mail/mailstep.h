#pragma once

// One thing the mail sender is to do next, as the SMTP dialogue and the
// message builder hand them out: report progress, put bytes on the wire,
// begin TLS, write the message, or end the send. Neither of them touches a
// socket; the sender carries the steps out in order.

#include "mail/mailcodes.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct MailStep {
    enum Kind {
        Report,       // OnMailInfo(info, text)
        Send,         // report smTraceOut with text, then write bytes
        StartTls,     // begin the TLS handshake on the connection
        SendMessage,  // write the message (headers, body, attachments, ".")
        Fail,         // report the error (error, text) and end the send
        Finish        // end the send; close the connection when close is set
    };

    Kind kind = Report;
    SendMailInfo info = smTraceOut;
    SendMailError error = smNone;
    QString text;
    QByteArray bytes;
    int replyCode = 0;      // Fail: the code of the reply that ended the send (0: none)
    bool transient = false; // Fail: trying again later may succeed
    bool quitFirst = false; // Fail: say QUIT before closing
    bool close = false;     // Finish: close the connection

    static MailStep report(SendMailInfo info, const QString &text = QString())
    {
        MailStep s;
        s.kind = Report;
        s.info = info;
        s.text = text;
        return s;
    }
    static MailStep send(const QByteArray &bytes, const QString &trace)
    {
        MailStep s;
        s.kind = Send;
        s.bytes = bytes;
        s.text = trace;
        return s;
    }
    static MailStep of(Kind kind)
    {
        MailStep s;
        s.kind = kind;
        return s;
    }
    static MailStep fail(SendMailError error, const QString &text, int replyCode = 0)
    {
        MailStep s;
        s.kind = Fail;
        s.error = error;
        s.text = text;
        s.replyCode = replyCode;
        s.transient = MailErrors::isTransient(error, replyCode);
        return s;
    }
    static MailStep finish(bool close)
    {
        MailStep s;
        s.kind = Finish;
        s.close = close;
        return s;
    }
};

using MailSteps = QList<MailStep>;
