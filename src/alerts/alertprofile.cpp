/*
 * Reads and writes alert profiles: per-side actions and parameters, the fixed-size binary record
 * of one profile, and the profile file, which is a 4-byte count followed by records of
 * AlertProfile::Size bytes each. Decoding keeps each raw record in Stored, and encoding writes
 * only changed fields over it, so bytes the fields do not cover survive unchanged. The list's
 * setters call changed(). Once saveOnChange has created the StoreWriter, this schedules a delayed
 * save in the background. save() writes at once, after dropping the pending save and waiting for a
 * running one. A file that loaded damaged sets a keep flag that the next write reads, so the old
 * file is backed up first.
 */
#include "alertprofile.h"

#include "core/ansitext.h"
#include "core/binaryio.h"
#include "core/paths.h"
#include "core/storefile.h"
#include "core/storewriter.h"

#include <QFile>

namespace
{

// The parameter fields of a side, by action.
QString AlertProfile::*parameterField(bool alive, int action)
{
    // Showing a message and rebooting take no parameter, so they get a null member pointer, which
    // both callers treat as "no parameter".
    switch (action) {
    case aaPlaySound:
        return alive ? &AlertProfile::AliveSound : &AlertProfile::DeadSound;
    case aaExecuteProgram:
        return alive ? &AlertProfile::AliveProgram : &AlertProfile::DeadProgram;
    case aaSendEMail:
        return alive ? &AlertProfile::AliveMailRecipient : &AlertProfile::DeadMailRecipient;
    case aaSendNetMessage:
        return alive ? &AlertProfile::AliveNetRecipient : &AlertProfile::DeadNetRecipient;
    default:
        return nullptr;
    }
}

// Size in bytes of the profile count at the start of the file.
constexpr int CountSize = 4;

} // namespace

bool AlertProfile::action(bool alive, int index) const
{
    // Indices from 0 to AlertFlagCount - 1 are valid; any other index reads as off.
    if (index < 0 || index >= AlertFlagCount)
        return false;
    return alive ? AliveActions[size_t(index)] : DeadActions[size_t(index)];
}

QString AlertProfile::parameter(bool alive, int action) const
{
    const auto field = parameterField(alive, action);
    return field ? this->*field : QString();
}

namespace AlertProfiles
{

QString actionText(int action)
{
    switch (action) {
    case aaShowMessage:
        return QStringLiteral("Show Message");
    case aaPlaySound:
        return QStringLiteral("Play Sound");
    case aaExecuteProgram:
        return QStringLiteral("Execute External Program");
    case aaSendEMail:
        return QStringLiteral("Send e-mail");
    case aaSendNetMessage:
        return QStringLiteral("Send net message");
    case aaRebootComputer:
        return QStringLiteral("Reboot Computer");
    default:
        return QString();
    }
}

int parameterCapacity(int action)
{
    // Sounds and programs hold a path; mail and net messages hold a recipient. Other actions hold
    // nothing and get 0.
    switch (action) {
    case aaPlaySound:
    case aaExecuteProgram:
        return AlertProfile::PathMax;
    case aaSendEMail:
    case aaSendNetMessage:
        return AlertProfile::RecipientMax;
    default:
        return 0;
    }
}

AlertProfile newProfile(const QString &name)
{
    AlertProfile p;
    p.Name = Ansi::cut(name, AlertProfile::NameMax);
    return p;
}

// Writes each field over the stored bytes only where its value differs
// from what those bytes say, so an unchanged record keeps every byte.
QByteArray encode(const AlertProfile &p)
{
    // Stored is reused only when it is exactly one record long. Otherwise a zeroed buffer is used
    // and was stays null, so every field is written.
    QByteArray buf = p.Stored.size() == AlertProfile::Size ? p.Stored : QByteArray(AlertProfile::Size, '\0');
    const char *const was = p.Stored.size() == AlertProfile::Size ? p.Stored.constData() : nullptr;
    auto text = [&](int offset, const QString &value, int max) {
        // The stored value is decoded and compared first, so a field whose bytes already say the
        // same text is left as it is.
        if (!was || Bin::getShortString(was, offset, max) != value)
            Bin::putShortString(buf, offset, value, max);
    };
    auto flag = [&](int offset, bool value) {
        if (!was || Bin::getFlag(was, offset) != value)
            Bin::putFlag(buf, offset, value);
    };
    text(NameOffset, p.Name, AlertProfile::NameMax);
    // Each action's flag sits at its own offset, the block's start plus the action index.
    for (int i = 0; i < AlertFlagCount; ++i) {
        flag(DeadActionsOffset + i, p.DeadActions[size_t(i)]);
        flag(AliveActionsOffset + i, p.AliveActions[size_t(i)]);
    }
    text(AliveNetRecipientOffset, p.AliveNetRecipient, AlertProfile::RecipientMax);
    text(DeadNetRecipientOffset, p.DeadNetRecipient, AlertProfile::RecipientMax);
    text(AliveMailRecipientOffset, p.AliveMailRecipient, AlertProfile::RecipientMax);
    text(DeadMailRecipientOffset, p.DeadMailRecipient, AlertProfile::RecipientMax);
    text(AliveProgramOffset, p.AliveProgram, AlertProfile::PathMax);
    text(DeadProgramOffset, p.DeadProgram, AlertProfile::PathMax);
    text(AliveSoundOffset, p.AliveSound, AlertProfile::PathMax);
    text(DeadSoundOffset, p.DeadSound, AlertProfile::PathMax);
    return buf;
}

AlertProfile decode(const char *rec)
{
    AlertProfile p;
    // Names and paths are read up to 255 characters, recipients up to 100.
    p.Name = Bin::getShortString(rec, NameOffset, 255);
    for (int i = 0; i < AlertFlagCount; ++i) {
        p.DeadActions[size_t(i)] = Bin::getFlag(rec, DeadActionsOffset + i);
        p.AliveActions[size_t(i)] = Bin::getFlag(rec, AliveActionsOffset + i);
    }
    p.AliveNetRecipient = Bin::getShortString(rec, AliveNetRecipientOffset, 100);
    p.DeadNetRecipient = Bin::getShortString(rec, DeadNetRecipientOffset, 100);
    p.AliveMailRecipient = Bin::getShortString(rec, AliveMailRecipientOffset, 100);
    p.DeadMailRecipient = Bin::getShortString(rec, DeadMailRecipientOffset, 100);
    p.AliveProgram = Bin::getShortString(rec, AliveProgramOffset, 255);
    p.DeadProgram = Bin::getShortString(rec, DeadProgramOffset, 255);
    p.AliveSound = Bin::getShortString(rec, AliveSoundOffset, 255);
    p.DeadSound = Bin::getShortString(rec, DeadSoundOffset, 255);
    // rec must hold at least AlertProfile::Size bytes; all of them are kept for encode.
    p.Stored = QByteArray(rec, AlertProfile::Size);
    return p;
}

} // namespace AlertProfiles

AlertProfileList::AlertProfileList(const QString &fileName) : m_fileName(fileName) {}

AlertProfileList::~AlertProfileList() = default;

AlertProfileList &AlertProfileList::operator=(AlertProfileList &&loaded) noexcept
{
    // Neither list may have a writer, because the writer's callbacks hold a pointer to their own
    // list.
    Q_ASSERT(!m_writer && !loaded.m_writer);
    if (this == &loaded)
        return *this;
    m_fileName = std::move(loaded.m_fileName);
    m_profiles = std::move(loaded.m_profiles);
    // Only the flag's value is copied into this list's own flag object. A save job already
    // prepared from this list keeps its own flag.
    m_keepDamagedCopy->store(loaded.m_keepDamagedCopy->load());
    return *this;
}

void AlertProfileList::changed()
{
    // Without a writer, edits are only stored by an explicit save().
    if (m_writer)
        m_writer->changed();
}

QString AlertProfileList::fileName() const
{
    // An empty file name means "profile.dat" in the data folder.
    return m_fileName.isEmpty() ? Paths::dataFile(QStringLiteral("profile.dat")) : m_fileName;
}

const AlertProfile *AlertProfileList::profile(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return &m_profiles[size_t(index)];
}

AlertProfile *AlertProfileList::mutableAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    return &m_profiles[size_t(index)];
}

QStringList AlertProfileList::names() const
{
    QStringList out;
    out.reserve(count());
    for (const AlertProfile &p : m_profiles)
        out << p.Name;
    return out;
}

int AlertProfileList::find(const QString &name) const
{
    // Names match ignoring case, and the first match wins.
    for (int i = 0; i < count(); ++i)
        if (m_profiles[size_t(i)].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int AlertProfileList::addProfile(const QString &name)
{
    AlertProfile p = AlertProfiles::newProfile(name);
    // The name is compared after cutting, so "default" is refused when "Default" exists, and so is
    // a long name that cuts to an existing one.
    if (find(p.Name) >= 0)
        return -1;
    m_profiles.push_back(std::move(p));
    changed();
    return count() - 1;
}

void AlertProfileList::append(const AlertProfile &profile)
{
    // Unlike addProfile, this adds without a duplicate check and schedules no save.
    m_profiles.push_back(profile);
}

bool AlertProfileList::remove(int index)
{
    if (index < 0 || index >= count())
        return false;
    m_profiles.erase(m_profiles.begin() + index);
    changed();
    return true;
}

bool AlertProfileList::setAction(int index, bool alive, int action, bool on)
{
    AlertProfile *p = mutableAt(index);
    // Actions are checked against AlertActionCount here.
    if (!p || action < 0 || action >= AlertActionCount)
        return false;
    bool &flag = (alive ? p->AliveActions : p->DeadActions)[size_t(action)];
    // Only a real change schedules a save.
    if (flag != on) {
        flag = on;
        changed();
    }
    return true;
}

bool AlertProfileList::setParameter(int index, bool alive, int action, const QString &text)
{
    AlertProfile *p = mutableAt(index);
    const auto field = parameterField(alive, action);
    if (!p || !field)
        return false;
    // The text is cut to the action's capacity before the comparison, so setting an over-long text
    // again matches the cut value already stored and changes nothing.
    const QString value = Ansi::cut(text, AlertProfiles::parameterCapacity(action));
    if (p->*field != value) {
        p->*field = value;
        changed();
    }
    return true;
}

QByteArray AlertProfileList::encode() const
{
    // The count comes first and the records follow: 3 profiles make 4 + 3 × Size bytes.
    QByteArray out(CountSize, '\0');
    Bin::putInt32(out, 0, qint32(count()));
    out.reserve(CountSize + qsizetype(count()) * AlertProfile::Size);
    for (const AlertProfile &p : m_profiles)
        out += AlertProfiles::encode(p);
    return out;
}

bool AlertProfileList::decode(const QByteArray &bytes, std::vector<AlertProfile> *out)
{
    out->clear();
    // Fewer than 4 bytes cannot hold a count: the result is failure with an empty list.
    if (bytes.size() < CountSize)
        return false;
    const qint32 n = Bin::getInt32(bytes.constData(), 0);
    if (n <= 0)
        return true; // a negative count reads as an empty list
    // Never trust the count for memory: only whole records that are there.
    const qsizetype available = (bytes.size() - CountSize) / AlertProfile::Size;
    // For example, a count of 10 with bytes for 3.5 records gives 3 profiles and false.
    const qsizetype wanted = qMin<qsizetype>(n, available);
    out->reserve(size_t(wanted));
    for (qsizetype i = 0; i < wanted; ++i)
        out->push_back(AlertProfiles::decode(bytes.constData() + CountSize + i * AlertProfile::Size));
    return wanted == n;
}

bool AlertProfileList::load(QString *problem)
{
    // The list and flag are cleared first, so every failure below leaves what was read so far,
    // possibly nothing.
    m_profiles.clear();
    *m_keepDamagedCopy = false;
    const QString path = fileName();
    // Whatever the program could not read is kept aside at the next save;
    // the message says so, once, at start.
    auto fail = [&](const QString &what) {
        *m_keepDamagedCopy = true;
        if (problem)
            *problem = what + QLatin1Char('\n') + StoreFile::backupNotice(path);
        return false;
    };

    // A folder, a pipe or a device holds no profiles; a pipe would block.
    QFile file;
    QString reason;
    switch (StoreFile::openForReading(path, file, &reason)) {
    case StoreFile::OpenStatus::Missing:
        return true;
    // Not a regular file: the flag is set, but the message carries no backup notice.
    case StoreFile::OpenStatus::NotRegular:
        *m_keepDamagedCopy = true; // never replaced by the list of this run
        if (problem)
            *problem = QStringLiteral("Cannot read the alert profiles from %1: %2").arg(path, reason);
        return false;
    case StoreFile::OpenStatus::Failed:
        return fail(QStringLiteral("Cannot read the alert profiles from %1: %2").arg(path, reason));
    case StoreFile::OpenStatus::Opened:
        break;
    }

    const QByteArray head = file.read(CountSize);
    if (head.size() < CountSize) {
        const QString what = QStringLiteral("The alert profile file %1 is damaged: it holds no profile count.").arg(path);
        // A partial count or a read error keeps the file aside. A zero-byte file with no error is
        // reported but has nothing to keep.
        if (!head.isEmpty() || file.error() != QFileDevice::NoError)
            return fail(what);
        // An empty file holds nothing to keep.
        if (problem)
            *problem = what;
        return false;
    }
    const qint32 n = Bin::getInt32(head.constData(), 0);
    const qint64 size = file.size();
    if (n <= 0) {
        // An empty list; anything after such a count is kept aside on save.
        if (size > CountSize)
            return fail(QStringLiteral("The alert profile file %1 is damaged: its count of profiles is %2, but "
                                       "more follows; no profile is read.")
                            .arg(path)
                            .arg(n));
        return true;
    }

    // The count is checked against the file's size first: only the records
    // that are really there are read.
    const qint64 whole = (size - CountSize) / AlertProfile::Size;
    // Bounded by whole records so a huge count cannot reserve huge memory. For example, a count of
    // 5 in a file with room for 3 reads 3.
    const qint32 wanted = qint32(qMin<qint64>(n, whole));
    m_profiles.reserve(size_t(wanted));
    for (qint32 i = 0; i < wanted; ++i) {
        const QByteArray rec = file.read(AlertProfile::Size);
        if (rec.size() == AlertProfile::Size) {
            m_profiles.push_back(AlertProfiles::decode(rec.constData()));
            continue;
        }
        if (file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Cannot read the alert profiles from %1: %2").arg(path, file.errorString()));
        // A short read without an error means the file shrank, so reading stops and the check
        // below reports it.
        break; // it shrank while it was read
    }
    // The profiles already read stay in the list even though the load is reported as failed.
    if (qint64(m_profiles.size()) < qint64(n))
        return fail(QStringLiteral("The alert profile file %1 is damaged: it announces %2 profiles but holds "
                                   "only %3 whole ones; the rest is dropped.")
                        .arg(path)
                        .arg(n)
                        .arg(m_profiles.size()));
    // Bytes past the announced records are not part of the list; the file
    // that holds them is kept aside on the next save, and that is said.
    if (!file.atEnd())
        return fail(QStringLiteral("The alert profile file %1 is damaged: it holds more than the %2 profiles its "
                                   "count announces; only those are read.")
                        .arg(path)
                        .arg(n));
    return true;
}

AlertProfileList::SaveJob AlertProfileList::prepareSave() const
{
    // Path, bytes and the keep flag are taken on the owner's side, so the write can run elsewhere
    // without touching m_profiles.
    SaveJob job;
    job.path = fileName();
    job.bytes = encode();
    job.keepOld = m_keepDamagedCopy;
    return job;
}

void AlertProfileList::runSave(SaveJob &job)
{
    // A file that loaded damaged (or not at all) is kept aside once before
    // it is replaced, so that whatever the program could not read is not
    // lost with it.
    // The flag is read when the write runs, so that of two writes in a row
    // only the first keeps the file, whichever way it went.
    QString reason;
    if (*job.keepOld) {
        // If the backup cannot be made, the old file is not replaced at all.
        if (!StoreFile::keepBackup(job.path, &reason)) {
            job.failure = QStringLiteral("Cannot keep the old alert profile file %1 as %1.bak: %2; "
                                         "the file was not replaced.")
                              .arg(job.path, reason);
            return;
        }
        *job.keepOld = false;
    }
    if (!StoreFile::write(job.path, job.bytes, &reason))
        job.failure = QStringLiteral("Cannot write the alert profiles to %1: %2").arg(job.path, reason);
}

void AlertProfileList::finishSave(const SaveJob &job)
{
    // The failure, empty on success, is passed to the writer.
    if (m_writer)
        m_writer->report(job.failure);
}

bool AlertProfileList::save(QString *error)
{
    if (m_writer) {
        // This write replaces the one the timer holds back; one under way
        // ends first, so that this one is the last.
        m_writer->cancelPending();
        m_writer->waitIdle(StoreWriter::ShutdownWaitMs);
    }
    // All three steps run on the caller's thread.
    SaveJob job = prepareSave();
    runSave(job);
    finishSave(job);
    if (!job.failure.isEmpty() && error)
        *error = job.failure;
    return job.failure.isEmpty();
}

void AlertProfileList::saveOnChange(int delayMs)
{
    // The writer is created on first use. Later calls only change the delay and its action.
    if (!m_writer)
        m_writer = std::make_unique<StoreWriter>();
    m_writer->setDebounce(delayMs, [this] {
        // Each time the delay runs out, a fresh snapshot is taken. The shared pointer lets the
        // write and the follow-up both reach the same job.
        auto job = std::make_shared<SaveJob>(prepareSave());
        m_writer->post(
            [job] {
                // runs in the background and returns the failure text, empty on success.
                runSave(*job);
                return job->failure;
            },
            [this, job](const QString &) { finishSave(*job); });
    });
}
