#pragma once

// What the benchmarks that run the real program prepare alike: a project
// file of the given objects and the program options with "Auto Start" on,
// as the options dialog saves them, under a benchmark's folder.

#include "core/projectfile.h"
#include "settings/programoptions.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdio>
#include <vector>

namespace BenchProject {

// DIR/project.snv with the records in order; false (with a message on
// standard error) when it cannot be written.
inline bool writeProject(const QDir &dir, const std::vector<ObserverRecord> &records)
{
    std::vector<const ObserverRecord *> ptrs;
    for (const ObserverRecord &r : records)
        ptrs.push_back(&r);
    QFile project(dir.filePath(QStringLiteral("project.snv")));
    const QByteArray bytes = ProjectFormat::encode(ptrs);
    if (!project.open(QIODevice::WriteOnly) || project.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(project.fileName()));
        return false;
    }
    return true;
}

// DIR/config/Velmora/Sentrova.conf with "Auto Start" on, and the mail
// template in DIR/data.
inline bool writeAutoStartOptions(const QDir &dir)
{
    dir.mkpath(QStringLiteral("config/Velmora"));
    dir.mkpath(QStringLiteral("data"));
    QSettings settings(dir.filePath(QStringLiteral("config/Velmora/Sentrova.conf")), QSettings::IniFormat);
    ProgramOptions options;
    options.AutoStart = true;
    OptionsLocation where;
    where.settings = &settings;
    where.templateFile = dir.filePath(QStringLiteral("data/email.dat"));
    QString error;
    if (!SaveProgramOptions(options, where, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace BenchProject
