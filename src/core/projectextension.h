#pragma once

#include "records.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The optional extension blocks after the last record of a project file.
// Earlier versions of the program read the count and that many records and
// stop, so they never see these bytes. A block is written only when some
// object carries what the records cannot hold (Records::needsExtension).
//
// Every block, of every version, starts with the same 20-byte header:
//   0   8  magic "snvextra"
//   8   4  Integer: version (1 here)
//   12  4  Integer: length L of the payload that follows
//   16  4  CRC-32 of bytes 8..15 and of the payload, little-endian
//   20  L  payload
// Blocks follow one another to the end of the file. A version-1 payload:
//   Integer: number of entries E (at most the number of objects)
//   E entries, each: Integer: length of the rest of the entry; Integer: the
//   object's index in the file (0 for the first record); 16 bytes: its
//   identity (RFC 4122 byte order, all zero for none); Integer: number of
//   settings S; S times a key and a value, each an Integer byte count and
//   that many bytes of UTF-8. Bytes after these, up to the entry's length,
//   are skipped, so that later additions to an entry stay readable here.
namespace ProjectExtension
{

inline constexpr char Magic[] = "snvextra"; // 8 bytes, no terminator in the file
inline constexpr int MagicSize = 8;
inline constexpr int HeaderSize = 20;
inline constexpr qint32 Version = 1;
// All the blocks of one file together; more is taken as damage, so that a
// damaged length can never make the reader allocate without bound.
inline constexpr qint64 MaxBytes = 256 * 1024 * 1024;

// The version-1 block for the records (one entry per record, in order), or
// nothing when no record needs one.
QByteArray encode(const std::vector<const ObserverRecord *> &records);

struct ReadOutcome {
    // Blocks of a newer version, whole and intact, as they were in the file.
    std::vector<QByteArray> newerBlocks;
    // Why the bytes after the records (or part of them) were ignored, as
    // the end of a sentence about them ("they are cut short"); empty when
    // everything there was read.
    QString damage;
};

// Reads the blocks in `tail` (every byte after the last record) and gives
// the records what the version-1 blocks hold: their identities (marked to be
// kept) and their extra settings. A damaged block changes nothing: neither
// it nor anything after it is used.
ReadOutcome apply(const QByteArray &tail, std::vector<ObserverRecord> &records);

} // namespace ProjectExtension
