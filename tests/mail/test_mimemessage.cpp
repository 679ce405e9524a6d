// The message builder on bodies that cross its 2048-byte pieces: decoded
// again, the lines on the wire give back exactly the body, no encoded line
// is longer than 74 characters, no line starts with a lone ".", and the
// progress reports count the body's bytes.

#include "mail/mimemessage.h"

#include <QtTest>

namespace
{

// A body of n characters drawn from those the encoding treats specially.
QString bodyText(int n, bool highCharacters)
{
    const QString plain = QStringLiteral("ab.=c \n..x\r\nz");
    const QString high = QStringLiteral("\u00E9\t=. \n");
    QString out = highCharacters ? QStringLiteral("\u00E9") : QString();
    quint32 seed = 12345;
    while (out.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const QString &set = highCharacters && (seed >> 16) % 3 == 0 ? high : plain;
        out += set.at(int((seed >> 8) % quint32(set.size())));
    }
    return out;
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
        } else if (in.mid(i + 1, 2) == "\r\n") {
            i += 2; // soft line break
        } else {
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

} // namespace

class TestMimeMessage : public QObject
{
    Q_OBJECT

private slots:
    void bodyAcrossPieces_data();
    void bodyAcrossPieces();
};

void TestMimeMessage::bodyAcrossPieces_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("high");
    for (const int n : {1, 700, 2047, 2048, 2049, 6200}) {
        QTest::addRow("%d characters, quoted-printable", n) << n << true;
        QTest::addRow("%d characters, as they are", n) << n << false;
    }
}

void TestMimeMessage::bodyAcrossPieces()
{
    QFETCH(int, length);
    QFETCH(bool, high);

    MailMessage m;
    m.fromAddress = "s@example.test";
    m.to = {MailRecipient{"r@example.test", QString()}};
    m.subject = QStringLiteral("Test");
    MimeMessage::setBody(m, bodyText(length, high), true);
    QCOMPARE(m.quotedPrintable, high);

    const MailSteps steps = MimeMessage::build(m, {});
    QByteArray wire;
    QStringList progress, size;
    for (const MailStep &s : steps) {
        if (s.kind == MailStep::Send)
            wire += s.bytes;
        else if (s.info == smSendingMessage)
            progress << s.text;
        else if (s.info == smMessageSize)
            size << s.text;
    }
    QVERIFY(wire.endsWith("\r\n.\r\n"));
    const qsizetype start = wire.indexOf("\r\n\r\n") + 4;
    const QByteArray sent = wire.mid(start, wire.size() - start - 5);

    // As the server reads it: a doubled leading "." loses one.
    QByteArray unstuffed;
    for (const QByteArray &line : sent.split('\n')) {
        QVERIFY2(!line.startsWith('.') || line.startsWith(".."), line.constData());
        if (m.quotedPrintable)
            QVERIFY2(line.size() <= 75 + (line.startsWith("..") ? 1 : 0), line.constData()); // 74 and the CR
        unstuffed += (line.startsWith("..") ? line.mid(1) : line) + '\n';
    }
    unstuffed.chop(1);
    const QByteArray body = m.quotedPrintable ? decodeQuotedPrintable(unstuffed) : unstuffed;
    QCOMPARE(body.size(), m.body.size());
    QVERIFY(body == m.body);

    QCOMPARE(size, QStringList{QString::number(m.body.size())});
    QCOMPARE(progress.size(), int((m.body.size() + 2047) / 2048));
    QCOMPARE(progress.last(), QString::number(m.body.size()));
}

QTEST_GUILESS_MAIN(TestMimeMessage)
#include "test_mimemessage.moc"
