/*
 * Writes and reads length-prefixed short strings at fixed record offsets, and computes CRC-32 from
 * a 256-entry table that is built once at compile time.
 */
#include "binaryio.h"

#include "ansitext.h"

#include <array>

namespace Bin {

void putShortString(QByteArray &buf, int offset, const QString &text, int maxChars)
{
    const QByteArray bytes = Ansi::fromUnicodeCut(text, maxChars);
    // buf must already reach offset + 1 + the cut text's length, since neither write grows it.
    buf[offset] = char(quint8(bytes.size()));
    std::memcpy(buf.data() + offset + 1, bytes.constData(), size_t(bytes.size()));
}

QString getShortString(const char *rec, int offset, int maxChars)
{
    // The length byte is read unsigned, so it ranges from 0 to 255.
    int len = static_cast<unsigned char>(rec[offset]);
    if (len > maxChars) // only possible in a damaged file; never read past the field
        len = maxChars;
    return Ansi::toUnicode(rec + offset + 1, len);
}

namespace {

constexpr std::array<quint32, 256> crcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kCrcTable = crcTable();

} // namespace

quint32 crc32(const char *data, qsizetype size, quint32 crc)
{
    // Inverting on entry undoes the final inversion of an earlier call, so a previous result
    // continues the sum.
    crc = ~crc;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace Bin
