/*
 * Turns the arguments after the program name into one action, a project file and a JSON flag,
 * before any application object exists. finish() then prints help, the version or an error for the
 * actions that end at once. parse walks the arguments in order and lets Qt's own options, with
 * their values, pass through. Only after the loop does it check how the options go together, so
 * each combination error is judged on the whole line. isQtOption is the only helper and keeps no
 * state.
 */
#include "commandline.h"

#include <cstdio>

#ifndef SENTROVA_VERSION
// Supplied by the build; without it, --version prints the word unknown after the name.
#define SENTROVA_VERSION "unknown"
#endif

namespace
{

// Options QGuiApplication and QApplication take themselves, with one or two
// dashes; those in the first list are followed by a value (or "=value").
const char *const QtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                      "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
                                      "geometry", "name", "title", "visual", "qmljsdebugger"};
const char *const QtFlagOptions[] = {"reverse", "nograb", "dograb", "widgetcount", "testability", "sync"};

// The option's name without its dashes and any "=value"; empty when the
// text is not a Qt option. *takesValue says whether the next argument is its value.
bool isQtOption(const QString &arg, bool *takesValue)
{
    // One or two leading dashes are dropped, so "-style", "--style" and "--style=Fusion" all give
    // "style". parse only calls this for text longer than one character that starts with a dash.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf(QLatin1Char('='));
    const bool inlineValue = eq >= 0;
    // A value given as "=value" is already inside this argument, so the next argument stays a file
    // or an option of its own.
    if (inlineValue)
        name.truncate(eq);
    for (const char *o : QtValueOptions) {
        if (name == QLatin1String(o)) {
            *takesValue = !inlineValue;
            return true;
        }
    }
    for (const char *o : QtFlagOptions) {
        // A flag written with "=value" does not match here, so parse reports it as an unknown
        // option.
        if (name == QLatin1String(o) && !inlineValue) {
            *takesValue = false;
            return true;
        }
    }
    return false;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &args)
{
    CommandLine c;
    // A lone "--" clears this, and every later argument is then a file name, even one that starts
    // with a dash.
    bool options = true;
    bool headless = false, check = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (options && arg == QLatin1String("--")) {
            options = false;
            continue;
        }
        // A lone "-" is shorter than two characters, so it is taken as a file name.
        if (options && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
            // Help and version return at once, so nothing after them is looked at. An unknown
            // option before them still wins: "--bogus --help" gives Error, while "--help --bogus"
            // gives Help.
            if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
                c.action = Help;
                return c;
            }
            if (arg == QLatin1String("--version")) {
                c.action = Version;
                return c;
            }
            if (arg == QLatin1String("--headless")) {
                headless = true;
                continue;
            }
            if (arg == QLatin1String("--check")) {
                check = true;
                continue;
            }
            if (arg == QLatin1String("--json")) {
                c.json = true;
                continue;
            }
            bool takesValue = false;
            if (isQtOption(arg, &takesValue)) {
                // Skips the value, so "-style Fusion a.snv" leaves a.snv as the file. When a
                // value-taking option is the last argument, the increment only ends the loop.
                if (takesValue)
                    ++i;
                continue;
            }
            c.action = Error;
            c.error = QStringLiteral("sentrova: unknown option \"%1\" (sentrova --help shows the usage)").arg(arg);
            return c;
        }
        // The first file is the project; as before, any further ones are
        // not opened.
        if (c.file.isEmpty())
            c.file = arg;
    }
    // These checks run in a fixed order and the first match decides. For example, "--check --json"
    // without a file passes the first two checks, fails the third and exits with status 3.
    if (headless && check) {
        c.action = Error;
        c.error = QStringLiteral("sentrova: --headless and --check do not go together (sentrova --help shows the usage)");
    } else if (c.json && !check) {
        c.action = Error;
        c.error = QStringLiteral("sentrova: --json goes with --check (sentrova --help shows the usage)");
    } else if ((headless || check) && c.file.isEmpty()) {
        c.action = Error;
        c.error = QStringLiteral("sentrova: %1 needs a project file (sentrova %1 FILE.snv)")
                      .arg(check ? QLatin1String("--check") : QLatin1String("--headless"));
        // Only a check without its project exits with 3; every other Error keeps the default
        // status 2.
        if (check)
            c.errorStatus = 3;
    } else if (headless) {
        c.action = Headless;
    } else if (check) {
        c.action = Check;
    }
    return c;
}

CommandLine CommandLine::parse(int argc, char **argv)
{
    QStringList args;
    // Starts at 1 to drop the program name; each argument is decoded from the local 8-bit
    // encoding.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return parse(args);
}

QString CommandLine::versionText()
{
    return QStringLiteral("Velmora Sentrova " SENTROVA_VERSION "\n");
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: sentrova [FILE.snv]\n"
        "       sentrova --headless FILE.snv\n"
        "       sentrova --check FILE.snv [--json]\n"
        "\n"
        "Velmora Sentrova watches hosts (ping), TCP ports, URLs, free disk space, file\n"
        "and folder sizes, files and folders being present, two files compared by size\n"
        "and databases accepting a connection. Each object of a project is tested on\n"
        "its own interval; a change of outcome is written to the event log and runs\n"
        "the object's alert profile (message box, sound, program, e-mail, network\n"
        "message, reboot).\n"
        "\n"
        "  FILE.snv     open this project at start\n"
        "  --headless   run the project without any display: the observer starts,\n"
        "               the event log, alerts, mail and metrics work as in the window,\n"
        "               message boxes go to standard error; SIGTERM, SIGINT or SIGHUP\n"
        "               end it and write the stores\n"
        "  --check      test every enabled object of the project once, print one line\n"
        "               per object after a summary (\"SENTROVA OK - 14 of 14 ok | ...\")\n"
        "               and end: status 0 all OK, 2 some failing, 3 unknown or the\n"
        "               file unreadable. Writes nothing: no log, no alert, no store\n"
        "  --json       with --check: the same report as JSON\n"
        "  --help, -h   show this text and end\n"
        "  --version    show the version and end\n"
        "Qt's own options (-platform NAME, -style NAME, ...) are accepted as well.\n"
        "\n"
        "Environment:\n"
        "  SENTROVA_HOME     folder of the stores (data.log, profile.dat, Schedule.dat,\n"
        "                    email.dat, history.db); without it the program's folder\n"
        "                    when it is writable, else\n"
        "                    ~/.local/share/Velmora/Velmora Sentrova\n"
        "  XDG_CONFIG_HOME   moves the program options (~/.config/Velmora/Sentrova.conf)\n"
        "  XDG_DATA_HOME     moves the per-user data folder (~/.local/share)\n"
        "  SENTROVA_EXIT_WHEN_TESTED=1\n"
        "                    print one line and end once every row has its first\n"
        "                    outcome (for the start-up benchmark)\n"
        "  SENTROVA_HISTORY=0\n"
        "                    keep no history of the tests (for the history benchmark)\n"
        "  SENTROVA_BENCH_STALL_AFTER=S\n"
        "                    print the longest stall of the window from S seconds\n"
        "                    after the start until the end (for the history benchmark)\n");
}

int CommandLine::finish() const
{
    // Run, Headless and Check print nothing and give 0, and the caller carries on with them.
    switch (action) {
    case Help:
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case Version:
        std::fputs(versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case Error:
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return errorStatus;
    case Run:
    case Headless:
    case Check:
        break;
    }
    return 0;
}
