#pragma once

#include "core/prompt.h"

#include <cstdio>

// The prompt of a run without a display: every message is one line on
// standard error ("sentrova: Error: It is not Velmora Sentrova file format"),
// and every question gets the answer that changes nothing, since nobody is
// there to answer it.
class StderrPrompt : public UserPrompt
{
public:
    Answer confirm(const QString &, const QString &) override { return Cancel; }
    bool okCancel(const QString &, const QString &) override { return false; }
    void message(const QString &title, const QString &text) override
    {
        std::fprintf(stderr, "sentrova: %s: %s\n", qPrintable(title), qPrintable(text));
        std::fflush(stderr);
    }
    bool inputText(const QString &, const QString &, QString &) override { return false; }
    QString openFileName(const QString &, const QString &, const QString &) override { return QString(); }
    QString saveFileName(const QString &, const QString &) override { return QString(); }
};
