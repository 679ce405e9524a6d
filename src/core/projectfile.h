#pragma once

#include "records.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <vector>

class MonitorEngine;
class UserPrompt;
class QIODevice;

// The "snv" project file: "snv10", the object count, then each object's
// 1052-byte record directly followed by its kind's parameter record, and
// after the last record the optional extension blocks (projectextension.h).
namespace ProjectFormat
{

inline constexpr char Magic[] = "snv10";
inline const QString FileFilter = QStringLiteral("Velmora Sentrova Files (*.snv);;All Files (*)");
inline const QString DefaultSuffix = QStringLiteral("snv");
// The most objects a project holds. Each costs a few KiB in memory once it
// is in the list, so a million stays far from exhausting a workstation while
// being far above any project a person builds by hand.
inline constexpr int MaxObjects = 1000000;

// The file's bytes: the records, then the extension block when an object
// needs one, then the given blocks of a newer version as they were read.
QByteArray encode(const std::vector<const ObserverRecord *> &records,
                  const std::vector<QByteArray> &newerBlocks = {});

// Everything a project file holds.
struct Contents {
    std::vector<ObserverRecord> records;
    // Extension blocks of a newer version, intact, as they were in the file.
    std::vector<QByteArray> newerBlocks;
};

struct ReadResult {
    enum Status {
        Complete,      // every object, and the extension blocks
        NotProject,    // it does not start with "snv10"
        CutShort,      // it ends before its objects do: the whole ones were read
        CountTooLarge, // its count cannot fit in its size: nothing was read
        OverLimit,     // more objects than the limit: the first ones were read
        Cancelled,     // the progress callback stopped the reading
        ReadError,     // the device failed; see error
    };
    Status status = Complete;
    qint32 announced = 0;      // the count in the file
    int read = 0;              // whole objects read
    bool countMissing = false; // CutShort before the count: announced means nothing
    qint64 size = -1;          // the file's size, where the device knows it
    // The extension blocks (or part of them) were ignored: why, as the end
    // of a sentence about them. Empty when they were read or there were none.
    QString extensionDamage;
    QString error; // the device's reason for a ReadError
};

struct ReadOptions {
    // Reading stops after this many objects (OverLimit).
    int maxObjects = MaxObjects;
    // Called with the objects read so far and the objects to read, at the
    // start, after every hundredth part and at the end; returning false
    // stops the reading (Cancelled).
    std::function<bool(int done, int total)> progress;
};

// Reads a whole project from the device into `contents`. A count that the
// device's size cannot hold (each object takes at least 1052 bytes) is
// refused before anything is allocated; otherwise the reading stops at the
// end of the data, or at the limit, without inventing objects. The
// extension blocks are read only after a complete set of records.
ReadResult read(QIODevice &device, Contents &contents, const ReadOptions &options = {});
// The same, handing each object read to onObject in file order.
ReadResult read(QIODevice &device, const std::function<void(ObserverRecord &&)> &onObject);

} // namespace ProjectFormat

// The project's state and the File menu's operations on it. The window
// only calls these; everything that asks or tells goes through UserPrompt.
class ProjectController : public QObject
{
    Q_OBJECT
public:
    enum class LoadStage { Reading, Adding };
    Q_ENUM(LoadStage)

    ProjectController(MonitorEngine &engine, UserPrompt &prompt, QObject *parent = nullptr);

    QString ProjectFileName;
    bool isModified() const { return m_modified; }
    void setModified(bool modified);

    // New: the save question, then an empty, unnamed, unmodified project.
    bool newProject();
    // Open: the save question, the open dialog, then the chosen file read
    // whole; only a file read as a project replaces the project. Esc in the
    // dialog, a file that is no project or a cancelled load leave it as it
    // was (after "No" to the question, with its changes).
    bool open();
    // Open without a dialog (a project named on the command line).
    bool open(const QString &path);
    // Append: the chosen file's objects after the others; a change.
    bool append();
    // Save: writes the project to its file, or runs Save as when it has none.
    bool save();
    // Save as: chooses a file (asking before replacing one) and writes the
    // project there; it then carries that name. A failed write keeps the
    // old name and state.
    bool saveAs();
    // Delete: removes the object at the position; a change.
    bool removeObject(int position);

    // The File menu's handlers.
    void Newproject1Click() { newProject(); }
    void OpenToolButtonClick() { open(); }
    void Append1Click() { append(); }
    void SaveToolButtonClick() { save(); }
    void SaveAs1Click() { saveAs(); }
    bool openFile(const QString &path) { return open(path); }

    // The save question; false when the user cancelled (the caller stops).
    bool saveQuestion(const QString &question);
    // Closing the main window: true when it may close.
    bool closeQuery();

    // A load (Open or Append) reads the file whole first, then adds its
    // objects, letting events run throughout; loadProgress tells how far it
    // is. While one runs, the file operations above do nothing and return
    // false: the window holds its commands until loadFinished.
    bool isLoading() const { return m_loading; }
    // Stops the load under way; the project is then as it was before it
    // (objects already added are taken away again, a replaced project is
    // put back and its objects tested again).
    void cancelLoad();
    // The program is ending while a load lets events run: the load adds no
    // further object, puts nothing back and says nothing more.
    void abortLoad() { m_loadAborted = true; }
    // The most objects a project may hold (ProjectFormat::MaxObjects).
    void setObjectLimit(int limit) { m_objectLimit = limit; }
    int objectLimit() const { return m_objectLimit; }

signals:
    void modifiedChanged(bool modified);
    void fileNameChanged(const QString &fileName);
    void loadStarted(const QString &path);
    // `done` of `total` objects read (Reading) or added to the list (Adding);
    // at the start and end of each stage and after every hundredth part.
    void loadProgress(ProjectController::LoadStage stage, int done, int total);
    // completed: the objects were read and added; false when the file was
    // refused, the load cancelled or the program is ending.
    void loadFinished(bool completed);

private:
    enum class LoadMode { Replace, Append };
    bool load(const QString &path, LoadMode mode);
    bool readContents(const QString &path, int room, ProjectFormat::Contents &contents,
                      ProjectFormat::ReadResult &result, QString &problem);
    bool addObjects(const QString &path, LoadMode mode, ProjectFormat::Contents &contents,
                    const ProjectFormat::ReadResult &result);
    QStringList loadNotes(const QString &path, LoadMode mode, const ProjectFormat::Contents &contents,
                          const ProjectFormat::ReadResult &result) const;
    void clearProject();
    bool writeFile(const QString &path);
    void setFileName(const QString &name);

    MonitorEngine &m_engine;
    UserPrompt &m_prompt;
    bool m_modified = false;
    QString m_lastOpenName;
    bool m_loading = false;
    bool m_cancelRequested = false;
    bool m_loadAborted = false;
    int m_objectLimit = ProjectFormat::MaxObjects;
    // Extension blocks of a newer version read with the project, and the
    // identities of the objects they describe (the file's objects, in
    // order). They are saved back while those objects still lead the list.
    std::vector<QByteArray> m_newerBlocks;
    std::vector<QUuid> m_newerObjects;
};
