// The project file reader. Whatever the bytes, reading stops at their end
// without inventing objects, a count the input cannot hold is refused, the
// extension blocks either give their identities and settings or are
// ignored whole, and what was read, written and read again gives the same
// objects and the same file (the writer's bytes are a fixed point).
#include "fuzzsupport.h"

#include "core/projectfile.h"
#include "core/records.h"

#include <QBuffer>

#include <vector>

namespace {

ProjectFormat::ReadResult readAll(QByteArray bytes, ProjectFormat::Contents &contents)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return ProjectFormat::read(buffer, contents);
}

QByteArray writeAll(const ProjectFormat::Contents &contents)
{
    std::vector<const ObserverRecord *> pointers;
    for (const ObserverRecord &r : contents.records)
        pointers.push_back(&r);
    return ProjectFormat::encode(pointers, contents.newerBlocks);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ProjectFormat::Contents first;
    const ProjectFormat::ReadResult result =
        readAll(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), first);
    FUZZ_CHECK(result.read == int(first.records.size()));
    FUZZ_CHECK(size_t(result.read) <= size / ObserverRecord::Size);
    FUZZ_CHECK(result.status != ProjectFormat::ReadResult::CountTooLarge ||
               qint64(result.announced) * ObserverRecord::Size > qint64(size) - 9);
    for (const ObserverRecord &r : first.records) {
        (void)Records::rowCaption(r);
        (void)Records::intervalText(r);
        (void)r.intervalMs();
    }
    if (result.status == ProjectFormat::ReadResult::NotProject ||
        result.status == ProjectFormat::ReadResult::CountTooLarge)
        return 0;

    const QByteArray written = writeAll(first);
    ProjectFormat::Contents again;
    const ProjectFormat::ReadResult second = readAll(written, again);
    FUZZ_CHECK(second.status == ProjectFormat::ReadResult::Complete);
    FUZZ_CHECK(second.extensionDamage.isEmpty());
    FUZZ_CHECK(again.records.size() == first.records.size());
    for (size_t i = 0; i < first.records.size(); ++i) {
        FUZZ_CHECK(again.records[i].Identity == first.records[i].Identity);
        FUZZ_CHECK(again.records[i].ExtraSettings == first.records[i].ExtraSettings);
    }
    FUZZ_CHECK(again.newerBlocks == first.newerBlocks);
    FUZZ_CHECK(writeAll(again) == written);
    return 0;
}
