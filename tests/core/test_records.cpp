// Byte layouts of the observer records and the 8-bit text and number formats.
#include "core/ansitext.h"
#include "core/binaryio.h"
#include "core/formats.h"
#include "core/records.h"

#include <QtTest>

#include <limits>

// Each private slot runs as one QtTest case. A slot ending in _data fills a table of rows, and the
// slot of the same name without the suffix then runs once per row, reading the columns with
// QFETCH.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void kindTable_data();
    void kindTable();
    void observerRecordLayout();
    void parameterLayouts();
    void shortStringCutAndCodePage();
    void textRoundTrip_data();
    void textRoundTrip();
    void textReading_data();
    void textReading();
    void textCutCountsBytes_data();
    void textCutCountsBytes();
    void decodeHandWrittenRecord();
    void damagedLengthByteStaysInsideField();
    void rowCaptions_data();
    void rowCaptions();
    void generalNumber_data();
    void generalNumber();
    void dateFormats();
    void checksum_data();
    void checksum();
};

void TestRecords::kindTable_data()
{
    // Kinds 1 to 9 have a column text. Kind 0, kind 10 and negative kinds give an empty text and a
    // parameter size of 0, so the lookups must also fall through for numbers outside the known
    // range.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    // Sizes are the byte lengths of each kind's parameter block. For example, Ping is a 256-byte
    // short string for the target followed by three 32-bit integers: 256 + 3 × 4 = 268.
    QTest::newRow("ping") << 1 << "Ping" << 268;
    QTest::newRow("tcp") << 2 << "TCP Connect" << 260;
    QTest::newRow("url") << 3 << "URL Request" << 516;
    QTest::newRow("disk") << 4 << "Disk Space" << 264;
    QTest::newRow("size") << 5 << "File/Folder Size" << 272;
    QTest::newRow("present") << 6 << "File/Folder Present" << 257;
    QTest::newRow("compare") << 7 << "Compare Files" << 516;
    QTest::newRow("database") << 8 << "Database Connect" << 256;
    QTest::newRow("zero") << 0 << "" << 0;
    // The DNS Record kind has no parameter record: its record alone is
    // what every earlier version carries for a kind it does not know.
    QTest::newRow("dns record") << 9 << "DNS Record" << 0;
    QTest::newRow("ten") << 10 << "" << 0;
    QTest::newRow("negative") << -3 << "" << 0;
}

void TestRecords::kindTable()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, size);
    QCOMPARE(Records::kindColumnText(kind), text);
    QCOMPARE(Records::paramsSize(kind), size);
    ObserverRecord rec = Records::newRecord(kind);
    // The encoder must agree with paramsSize for every kind, including unknown ones, which encode
    // to no bytes at all.
    QCOMPARE(Records::encodeParams(rec).size(), size);
    // The observer record is 1052 bytes whatever the kind, so kinds differ only in the separate
    // parameter block.
    QCOMPARE(Records::encodeObserverRecord(rec).size(), 1052);
}

void TestRecords::observerRecordLayout()
{
    ObserverRecord rec = Records::newRecord(okPing);
    rec.IntervalMin = 2;
    rec.IntervalSec = 30;
    rec.AlertAfter = 3;
    rec.Spare = -1;
    rec.Comment = QStringLiteral("note");
    rec.AlertProfileName = QStringLiteral("Mail me");
    rec.ScheduleName = QStringLiteral("Night");
    rec.Enabled = true;
    rec.LastResult = QStringLiteral("OK");
    // Offsets traced: five 32-bit integers at 0 to 19 (kind, a field left at 0, IntervalMin,
    // IntervalSec, AlertAfter) and Spare at 20. Three 256-byte short strings follow at 24, 280 and
    // 536, then the Enabled byte at 792 and LastResult at 793 to 1048. Three padding bytes bring
    // it to 1052.
    const QByteArray b = Records::encodeObserverRecord(rec);
    QCOMPARE(b.size(), 1052);
    QCOMPARE(Bin::getInt32(b.constData(), 0), 1);
    QCOMPARE(Bin::getInt32(b.constData(), 4), 0);
    QCOMPARE(Bin::getInt32(b.constData(), 8), 2);
    QCOMPARE(Bin::getInt32(b.constData(), 12), 30);
    QCOMPARE(Bin::getInt32(b.constData(), 16), 3);
    // Spare = -1 shows as four 0xff bytes, the two's-complement form of the signed 32-bit value.
    QCOMPARE(b.mid(20, 4), QByteArray("\xff\xff\xff\xff", 4));
    // A short string is one length byte followed by that many 8-bit characters, so "note" is
    // stored as 04 and then the four letters.
    QCOMPARE(b.mid(24, 5), QByteArray("\x04note", 5));
    QCOMPARE(b.mid(280, 8), QByteArray("\x07Mail me", 8));
    QCOMPARE(b.mid(536, 6), QByteArray("\x05Night", 6));
    QCOMPARE(b.at(792), '\x01');
    QCOMPARE(b.mid(793, 3), QByteArray("\x02OK", 3));
    // The padding after the last short string must be zero, so the encoder has to clear it rather
    // than leave whatever the buffer held.
    QCOMPARE(b.mid(1049, 3), QByteArray(3, '\0'));
    // Little-endian: 258 is 02 01 00 00.
    rec.IntervalMin = 258;
    QCOMPARE(Records::encodeObserverRecord(rec).mid(8, 4), QByteArray("\x02\x01\x00\x00", 4));
}

void TestRecords::parameterLayouts()
{
    ObserverRecord ping = Records::newRecord(okPing);
    ping.params<PingParams>()->Target = QStringLiteral("host");
    QByteArray b = Records::encodeParams(ping);
    // newRecord fills defaults: a new Ping block carries 56, 400 and 64 in the three integers
    // after the target.
    QCOMPARE(b.left(5), QByteArray("\x04host", 5));
    QCOMPARE(Bin::getInt32(b.constData(), 256), 56);
    QCOMPARE(Bin::getInt32(b.constData(), 260), 400);
    QCOMPARE(Bin::getInt32(b.constData(), 264), 64);

    ObserverRecord disk = Records::newRecord(okDiskSpace);
    disk.params<DiskSpaceParams>()->MinFreeMb = 1.5;
    b = Records::encodeParams(disk);
    // 1.5 as an IEEE 754 double is 3FF8000000000000; written little-endian, that is six zero bytes
    // and then f8 3f.
    QCOMPARE(b.mid(256, 8), QByteArray("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8));

    ObserverRecord size = Records::newRecord(okFolderSize);
    size.params<FolderSizeParams>()->IncludeSubfolders = true;
    b = Records::encodeParams(size);
    // FolderSize defaults its double to 80.0. The flag byte at 264 is followed by 7 zero bytes
    // that pad the block to 272.
    QCOMPARE(Bin::getDouble(b.constData(), 256), 80.0);
    QCOMPARE(b.at(264), '\x01');
    QCOMPARE(b.mid(265, 7), QByteArray(7, '\0'));

    ObserverRecord present = Records::newRecord(okFilePresent);
    present.params<FilePresentParams>()->AlertIfExists = true;
    QCOMPARE(Records::encodeParams(present).at(256), '\x01');

    ObserverRecord cmp = Records::newRecord(okCompareFiles);
    cmp.params<CompareFilesParams>()->SecondFile = QStringLiteral("b");
    cmp.params<CompareFilesParams>()->AlertWhen = 4;
    b = Records::encodeParams(cmp);
    // SecondFile sits at 256, right after the block's first short string, and AlertWhen is an
    // int32 at 512, so the block ends at 516.
    QCOMPARE(b.mid(256, 2), QByteArray("\x01" "b", 2));
    QCOMPARE(Bin::getInt32(b.constData(), 512), 4);

    ObserverRecord url = Records::newRecord(okUrl);
    url.params<UrlParams>()->ProxyServer = QStringLiteral("proxy");
    url.params<UrlParams>()->ProxyPort = 3128;
    b = Records::encodeParams(url);
    // The URL block has the same shape: a second short string at 256 and the port as an int32 at
    // 512.
    QCOMPARE(b.mid(256, 6), QByteArray("\x05proxy", 6));
    QCOMPARE(Bin::getInt32(b.constData(), 512), 3128);

    ObserverRecord tcp = Records::newRecord(okTcpConnect);
    QCOMPARE(Bin::getInt32(Records::encodeParams(tcp).constData(), 256), 56);

    // Each kind reads back what it wrote.
    for (ObserverRecord *r : {&ping, &disk, &size, &present, &cmp, &url, &tcp}) {
        ObserverRecord back = Records::decodeObserverRecord(Records::encodeObserverRecord(*r).constData());
        Records::decodeParams(Records::encodeParams(*r).constData(), back);
        // Comparing re-encoded bytes instead of single fields checks every field of the block at
        // once. Any field that is written but not read back would show up as a difference.
        QCOMPARE(Records::encodeParams(back), Records::encodeParams(*r));
    }
}

void TestRecords::shortStringCutAndCodePage()
{
    ObserverRecord rec = Records::newRecord(okDatabase);
    rec.Comment = QString(300, QLatin1Char('x'));
    const QByteArray b = Records::encodeObserverRecord(rec);
    // 300 characters exceed what a short string holds, so the length byte is 255 and decoding
    // gives the first 255 characters back.
    QCOMPARE(quint8(b.at(24)), quint8(255));
    QCOMPARE(Records::decodeObserverRecord(b.constData()).Comment, QString(255, QLatin1Char('x')));

    // Windows-1252 where it holds the text: the euro sign is 0x80, umlauts
    // are Latin-1.
    QCOMPARE(Ansi::fromUnicode(QStringLiteral("\u20ac\u00fc\u00df")), QByteArray("\x80\xfc\xdf"));
    // 0x9f decodes to U+0178, a Windows-1252 character outside Latin-1, so the reader must use the
    // code page and not plain Latin-1.
    QCOMPARE(Ansi::toUnicode(QByteArray("\x80\x9f\xfc")), QStringLiteral("\u20ac\u0178\u00fc"));
}

void TestRecords::textRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored"); // bytes in the file
    // fromUnicode writes Windows-1252 when every character exists there, as in the München row.
    // Otherwise the whole text is written as UTF-8, which is why the Cyrillic, CJK and emoji rows
    // hold their UTF-8 bytes.
    QTest::newRow("ascii") << QStringLiteral("host.example") << QByteArray("host.example");
    QTest::newRow("latin-1 only") << QStringLiteral("M\u00fcnchen \u20ac") << QByteArray("M\xfcnchen \x80");
    QTest::newRow("cyrillic") << QStringLiteral("\u0414\u043e\u043a") << QByteArray("\xd0\x94\xd0\xbe\xd0\xba");
    QTest::newRow("cjk") << QStringLiteral("\u4e2d\u6587") << QByteArray("\xe4\xb8\xad\xe6\x96\x87");
    QTest::newRow("emoji") << QStringLiteral("a\U0001F600b") << QByteArray("a\xf0\x9f\x98\x80" "b");
    // One character outside the code page makes the whole text UTF-8.
    QTest::newRow("mix") << QStringLiteral("\u00e9\u03a9") << QByteArray("\xc3\xa9\xce\xa9");
    // Σ has no place in Windows-1252, so the text is stored in UTF-8 even though the rest of it is
    // ASCII.
    QTest::newRow("greek names differ") << QStringLiteral("\u03a3mega") << QByteArray("\xce\xa3mega");
}

void TestRecords::textRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QCOMPARE(Ansi::fromUnicode(text), stored);
    // toUnicode must read back each stored form, so it has to tell which of the two encodings a
    // byte string holds.
    QCOMPARE(Ansi::toUnicode(stored), text);
    // Through a short string of a record as well.
    ObserverRecord rec = Records::newRecord(okFilePresent);
    rec.Comment = text;
    QCOMPARE(Records::decodeObserverRecord(Records::encodeObserverRecord(rec).constData()).Comment, text);
}

void TestRecords::textReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Valid UTF-8 whose characters all exist in Windows-1252 stays
    // Windows-1252: an old file that happens to hold "\xc3\xa9" reads as it
    // always did.
    QTest::newRow("utf-8 inside code page") << QByteArray("\xc3\xa9") << QStringLiteral("\u00c3\u00a9");
    QTest::newRow("invalid utf-8") << QByteArray("\xd0") << QStringLiteral("\u00d0");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    // ed a0 80 would encode a UTF-16 surrogate, which UTF-8 forbids, so it reads as í, a no-break
    // space and the euro sign.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\u00ed\u00a0\u20ac");
    // ce a9 alone is a valid Ω, but the trailing ce starts a sequence that never ends, so the
    // whole string falls back to the code page.
    QTest::newRow("cut sequence") << QByteArray("\xce\xa9\xce") << QStringLiteral("\u00ce\u00a9\u00ce");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestRecords::textReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Ansi::toUnicode(bytes), text);
}

void TestRecords::textCutCountsBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("kept");
    // cut keeps whole characters whose encoded bytes fit in maxBytes, with the encoding chosen as
    // fromUnicode would choose it. ü is one byte, so two of them fit in 2.
    QTest::newRow("code page: one byte each") << QStringLiteral("\u00fc\u00fc\u00fc") << 2 << QStringLiteral("\u00fc\u00fc");
    // Д is two bytes in UTF-8, so three letters take 6. A limit of 5 keeps two letters (4 bytes)
    // and drops the one that would be split.
    QTest::newRow("inside a cyrillic letter") << QStringLiteral("\u0414\u0414\u0414") << 5 << QStringLiteral("\u0414\u0414");
    // 中 forces UTF-8: "ab" is 2 bytes and 中 is 3 more, so 5 bytes would be needed and only "ab"
    // stays within 4.
    QTest::newRow("inside cjk") << QStringLiteral("ab\u4e2d") << 4 << QStringLiteral("ab");
    // The emoji takes 4 bytes in UTF-8. With 3 allowed nothing fits and the result is empty; with
    // 5, the emoji and b are kept.
    QTest::newRow("inside an emoji") << QStringLiteral("\U0001F600bc") << 3 << QString();
    QTest::newRow("emoji fits") << QStringLiteral("\U0001F600bc") << 5 << QStringLiteral("\U0001F600b");
    QTest::newRow("whole") << QStringLiteral("\u0414") << 255 << QStringLiteral("\u0414");
}

void TestRecords::textCutCountsBytes()
{
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(QString, kept);
    QCOMPARE(Ansi::cut(text, maxBytes), kept);
    // fromUnicodeCut must never return more bytes than allowed, whatever the text.
    QVERIFY(Ansi::fromUnicodeCut(text, maxBytes).size() <= maxBytes);
    // A short string of 255 bytes cut inside a multi-byte character keeps
    // whole characters only and reads back as written.
    ObserverRecord rec = Records::newRecord(okFilePresent);
    // 254 ASCII characters leave one byte of the 255 for the appended text. When that text forces
    // UTF-8, one byte is too few for any multi-byte character, so the comment read back must equal
    // cut at 255 bytes.
    rec.Comment = QString(254, QLatin1Char('x')) + text;
    const QString back = Records::decodeObserverRecord(Records::encodeObserverRecord(rec).constData()).Comment;
    QCOMPARE(back, Ansi::cut(rec.Comment, 255));
}

void TestRecords::decodeHandWrittenRecord()
{
    // A TCP Connect object written from the layout table by hand.
    QByteArray rec(1052, '\0');
    // Kind 2 is TCP Connect. Single bytes at 8, 12 and 16 are enough because each int32 is
    // little-endian and each value here is under 256.
    rec[0] = 2;
    rec[8] = 1;
    rec[12] = 15;
    rec[16] = 3;
    rec.replace(24, 4, QByteArray("\x03" "abc", 4));
    rec.replace(280, 5, QByteArray("\x04" "Prof", 5));
    rec[792] = 7; // any non-zero byte is true
    // 0x11 is 17, the length of "TCP Connect Error".
    rec.replace(793, 18, QByteArray("\x11TCP Connect Error", 18));
    QByteArray params(260, '\0');
    params.replace(0, 10, QByteArray("\x09" "127.0.0.1", 10));
    // The port int32 at 256 gets 0x50 in its low byte and 1 in its third byte, giving 0x00010050 =
    // 65616. The decoder must keep all four bytes rather than treat the port as 16 bits.
    params[256] = char(0x50);
    params[258] = 1; // 65536 + 80

    ObserverRecord r = Records::decodeObserverRecord(rec.constData());
    Records::decodeParams(params.constData(), r);
    QCOMPARE(r.Kind, 2);
    QCOMPARE(r.IntervalMin, 1);
    QCOMPARE(r.IntervalSec, 15);
    QCOMPARE(r.AlertAfter, 3);
    QCOMPARE(r.Comment, QStringLiteral("abc"));
    QCOMPARE(r.AlertProfileName, QStringLiteral("Prof"));
    QVERIFY(r.Enabled);
    QCOMPARE(r.LastResult, QStringLiteral("TCP Connect Error"));
    QCOMPARE(r.params<TcpConnectParams>()->Target, QStringLiteral("127.0.0.1"));
    QCOMPARE(r.params<TcpConnectParams>()->Port, 65536 + 80);
    // 1 minute and 15 seconds is 75 seconds, or 75000 ms. intervalText writes the same interval as
    // minutes:seconds.
    QCOMPARE(r.intervalMs(), 75000);
    QCOMPARE(Records::intervalText(r), QStringLiteral("1:15"));
    // Written back, the flag is a plain 1 and AlertAfter is carried.
    const QByteArray again = Records::encodeObserverRecord(r);
    // The byte 7 that decoded as true is written back as 1.
    QCOMPARE(again.at(792), '\x01');
    QCOMPARE(Bin::getInt32(again.constData(), 16), 3);
}

void TestRecords::damagedLengthByteStaysInsideField()
{
    // The 100-character fields of other stores use the same reader: a length
    // byte larger than the field must not read the neighbouring bytes.
    QByteArray field(101 + 4, 'y');
    // A length byte of 200 claims more than the 100 bytes the field holds. getShortString caps it
    // at its maximum, so exactly 100 characters are read and the 4 bytes past the field are never
    // touched.
    field[0] = char(200);
    QCOMPARE(Bin::getShortString(field.constData(), 0, 100).size(), 100);
}

void TestRecords::rowCaptions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("caption");
    // For a Disk Space record, a lone drive letter gets ":\" appended. A longer target such as a
    // mount point, and the targets of other kinds, show unchanged.
    QTest::newRow("disk letter") << 4 << "C" << "C:\\";
    QTest::newRow("disk mount point") << 4 << "/home" << "/home";
    QTest::newRow("disk empty") << 4 << "" << "";
    QTest::newRow("ping") << 1 << "example.test" << "example.test";
    QTest::newRow("folder") << 5 << "/var/log" << "/var/log";
    QTest::newRow("dns record") << 9 << "example.test" << "example.test";
    QTest::newRow("dns record without a name") << 9 << "" << "";
}

void TestRecords::rowCaptions()
{
    QFETCH(int, kind);
    QFETCH(QString, target);
    QFETCH(QString, caption);
    ObserverRecord rec = Records::newRecord(kind);
    rec.setTarget(target);
    QCOMPARE(Records::rowCaption(rec), caption);
    // target() must give back exactly what setTarget stored, including an empty text.
    QCOMPARE(rec.target(), target);
    // A DNS Record object's target is its name setting, and nothing else.
    if (kind == okDnsRecord)
        QCOMPARE(rec.ExtraSettings, (target.isEmpty() ? QMap<QString, QString>()
                                                       : QMap<QString, QString>{{QStringLiteral("dns.name"), target}}));
    // A default-constructed record with a kind past the known ones yields an empty caption.
    ObserverRecord unknown;
    unknown.Kind = 12;
    QCOMPARE(Records::rowCaption(unknown), QString());
}

void TestRecords::generalNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 80.0 << "80";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("fraction") << 0.5 << "0.5";
    // generalNumber prints at most 15 significant digits, so one third shows fifteen threes. Whole
    // values such as 80 and 1e14 print without a decimal part.
    QTest::newRow("third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("large whole") << 123456789012.0 << "123456789012";
    QTest::newRow("negative") << -2.25 << "-2.25";
    // Beyond a 64-bit integer: the exponent form stays, and no conversion
    // to an integer takes place (the sanitizer build catches one).
    QTest::newRow("1e21") << 1e21 << "1e+21";
    QTest::newRow("-1e21") << -1e21 << "-1e+21";
    QTest::newRow("1e300") << 1e300 << "1e+300";
    QTest::newRow("whole 1e14") << 1e14 << "100000000000000";
    // Infinity and NaN come out as "inf" and "nan" and contain no dot, so the German check skips
    // them.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
}

void TestRecords::generalNumber()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(Formats::generalNumber(value, QLocale::c()), text);
    // The locale's decimal separator is used.
    if (text.contains(QLatin1Char('.')))
        QCOMPARE(Formats::generalNumber(value, QLocale(QLocale::German)), QString(text).replace('.', ','));
}

void TestRecords::dateFormats()
{
    const QDateTime when(QDate(2005, 3, 5), QTime(14, 3, 7));
    // eventTime writes a two-digit day and month joined by dots, then the year and hh:mm:ss. 5
    // March 2005 at 14:03:07 gives "05.03.2005 14:03:07".
    QCOMPARE(Formats::eventTime(when, QLocale::c()), QStringLiteral("05.03.2005 14:03:07"));
    // The dots are fixed whatever the locale; the time separator is the locale's.
    QCOMPARE(Formats::eventTime(when, QLocale(QLocale::English, QLocale::UnitedStates)).left(11),
             QStringLiteral("05.03.2005 "));
    QCOMPARE(Formats::timeSeparator(QLocale::c()), QStringLiteral(":"));
    const QLocale de(QLocale::German);
    // longDateTime joins the locale's long date form and the time in hh:mm:ss with one space.
    QCOMPARE(Formats::longDateTime(when, de), de.toString(when.date(), QLocale::LongFormat) + " 14:03:07");
    QCOMPARE(Formats::eventTime(QDateTime(QDate(2005, 12, 31), QTime(0, 0, 0)), QLocale::c()),
             QStringLiteral("31.12.2005 00:00:00"));
    // The texts are kept per locale and date: a new day, and a locale
    // asked between two others, each get their own.
    const QLocale en(QLocale::English, QLocale::UnitedKingdom);
    const QDateTime before(QDate(2026, 12, 31), QTime(23, 59, 59));
    const QDateTime after(QDate(2027, 1, 1), QTime(0, 0, 1));
    // Alternating locales and crossing into a new year and back makes sure a text kept for one
    // locale or date is never returned for another.
    for (const QLocale &locale : {de, en, de}) {
        for (const QDateTime &t : {before, after, before}) {
            QCOMPARE(Formats::longDateTime(t, locale), locale.toString(t.date(), QLocale::LongFormat) + " " +
                                                           t.time().toString(QStringLiteral("hh:mm:ss")));
        }
    }
    const QLocale fi(QLocale::Finnish); // the time separator is a dot
    const QString sep = Formats::timeSeparator(fi);
    // timeText pads each part to two digits and joins them with timeSeparator, so 9:05:03 gives
    // 09, 05 and 03 around the Finnish separator.
    QCOMPARE(Formats::timeText(QTime(9, 5, 3), fi), "09" + sep + "05" + sep + "03");
    QCOMPARE(Formats::timeText(QTime(9, 5, 3), QLocale::c()), QStringLiteral("09:05:03"));
    // A five-digit year is written in full, not cut to four digits.
    QCOMPARE(Formats::eventTime(QDateTime(QDate(12345, 1, 2), QTime(3, 4, 5)), QLocale::c()),
             QStringLiteral("02.01.12345 03:04:05"));
}

void TestRecords::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("crc");
    // The check values of CRC-32 as zlib and PNG compute it.
    QTest::newRow("empty") << QByteArray() << quint32(0);
    QTest::newRow("123456789") << QByteArray("123456789") << quint32(0xCBF43926);
    QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog") << quint32(0x414FA339);
}

// The extension block's checksum, whole and continued over two parts.
void TestRecords::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, crc);
    QCOMPARE(Bin::crc32(bytes.constData(), bytes.size()), crc);
    const qsizetype half = bytes.size() / 2;
    // The third argument carries the checksum so far. For the nine digits, half is 4, so the first
    // 4 bytes are summed and then continued over the last 5; for empty input both parts are empty.
    QCOMPARE(Bin::crc32(bytes.constData() + half, bytes.size() - half, Bin::crc32(bytes.constData(), half)), crc);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so these cases run without a display.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
