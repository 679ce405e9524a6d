// The options file reader. Whatever the file holds, the security setting
// read is one of the settings or unknown, and the window placement never
// changes another option: it is written only where the rest reads back the
// same, and otherwise the file is left byte for byte.
#include "fuzzsupport.h"

#include "settings/programoptions.h"

#include <QSettings>

namespace
{

bool sameOptions(const ProgramOptions &a, const ProgramOptions &b)
{
    return a.SmtpServer == b.SmtpServer && a.SmtpPort == b.SmtpPort && a.MailFrom == b.MailFrom &&
           a.MailTo == b.MailTo && a.MailSubject == b.MailSubject && a.AutoStart == b.AutoStart &&
           a.MinimizeToTray == b.MinimizeToTray && a.AlertAfterBadAttempts == b.AlertAfterBadAttempts &&
           a.SmtpSecurity == b.SmtpSecurity && a.SmtpUser == b.SmtpUser &&
           a.SmtpAcceptUntrusted == b.SmtpAcceptUntrusted && a.AlertStyle == b.AlertStyle &&
           a.ServeMetrics == b.ServeMetrics && a.MetricsPort == b.MetricsPort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    // A new name for every input: settings know a file they read before by
    // its name, size and time.
    static int round = 0;
    const QString path = Fuzz::scratchPath(QStringLiteral("options-%1.ini").arg(round++));
    const QString templ = Fuzz::scratchPath(QStringLiteral("no-template.dat"));
    Fuzz::writeScratch(path, data, size);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QSettings settings(path, QSettings::IniFormat);
        const OptionsLocation where{&settings, templ};
        ProgramOptions before;
        LoadProgramOptions(before, where);
        FUZZ_CHECK(before.SmtpSecurity >= ProgramOptions::SecurityUnknown &&
                   before.SmtpSecurity <= ProgramOptions::SecurityTls);

        if (SaveWindowPlacement(WindowPlacement{800, 500, 30, 40, WindowPlacement::Normal}, where)) {
            ProgramOptions after;
            LoadProgramOptions(after, where);
            FUZZ_CHECK(sameOptions(before, after));
            FUZZ_CHECK(LoadWindowPlacement(where).Width == 800);
        } else {
            FUZZ_CHECK(Fuzz::readScratch(path) == input);
        }
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".bak"));
    return 0;
}
