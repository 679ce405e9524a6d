// The real program's main window on a real X server (Xvfb), driven with
// xdotool as a person would: Ctrl+O then Esc keeps the project, Delete marks
// it changed in the title, and a very long project name gives a short title.
#include "../support/programhome.h"
#include "../support/projectfiles.h"
#include "../support/testfiles.h"

#include <QDeadlineTimer>
#include <functional>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

namespace
{

// One Xvfb server for the test, on a display number of its own choosing.
class XServer
{
public:
    bool start(QString *why)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        // -noreset: without it the server resets whenever its last client leaves,
        // and a client that connects during the reset (the program, or the next
        // xdotool) is refused at random.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1024x768x24")});
        if (!m_server.waitForStarted(10000)) {
            *why = m_server.errorString();
            return false;
        }
        QByteArray number;
        QDeadlineTimer up(15000);
        while (!number.contains('\n') && !up.hasExpired() && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            *why = QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }
    ~XServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(2000);
    }
    QString display() const { return m_display; }

    // Runs xdotool on this display; its output, trimmed (empty on failure).
    QString xdotool(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(2000);
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The names of the visible windows.
    QStringList titles() const
    {
        QStringList out;
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     QStringLiteral(".")});
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << xdotool({QStringLiteral("getwindowname"), id});
        return out;
    }
    // The visible window of exactly that name; empty when there is none.
    QString window(const QString &title) const
    {
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     QStringLiteral(".")});
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (xdotool({QStringLiteral("getwindowname"), id}) == title)
                return id;
        return {};
    }
    // Keys typed into the window (focused first, as a click would).
    void keys(const QString &window, const QString &keys) const
    {
        // Without --sync: a window that has the focus already would keep
        // xdotool waiting for a change that never comes.
        xdotool({QStringLiteral("windowfocus"), window});
        QTest::qWait(200);
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }

private:
    QProcess m_server;
    QString m_display;
};

bool haveTools()
{
    for (const char *tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

} // namespace

class TestWindowX11 : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!haveTools()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("Xvfb (xvfb) and xdotool are needed");
            QSKIP("Xvfb or xdotool is not installed");
        }
    }
    void openThenEscapeAndDelete();
    void longProjectNameGivesAShortTitle();
};

namespace
{

// Starts the program on the display with the project; true once a window
// title shown meets the condition.
bool startOn(const XServer &x, ProgramHome &h, QProcess &p, const QString &project,
             const std::function<bool(const QString &)> &title)
{
    h.prepare(p, {project});
    QProcessEnvironment env = p.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    p.setProcessEnvironment(env);
    p.start();
    return p.waitForStarted(10000) && waitFor(p, 30000, [&] {
               for (const QString &t : x.titles())
                   if (title(t))
                       return true;
               return false;
           });
}

} // namespace

void TestWindowX11::openThenEscapeAndDelete()
{
    XServer x;
    QString why;
    QVERIFY2(x.start(&why), qPrintable(why));
    ProgramHome h;
    QVERIFY(h.setOptions(false));
    const QString project = h.path(QStringLiteral("servers.snv"));
    const QByteArray bytes = projectBytes({presentObject(h.path(QStringLiteral("a"))),
                                           presentObject(h.path(QStringLiteral("b")))});
    writeFile(project, bytes);
    QProcess p;
    const QString title = QStringLiteral("servers.snv - Velmora Sentrova");
    QVERIFY2(startOn(x, h, p, project, [&](const QString &t) { return t == title; }),
             qPrintable(x.titles().join(QLatin1String(" | "))));
    auto ended = qScopeGuard([&] {
        if (p.state() == QProcess::Running) {
            p.kill();
            p.waitForFinished(5000);
        }
    });
    const QString main = x.window(title);

    // Ctrl+O shows the open dialog; Esc closes it and the project stays,
    // unchanged and unmarked.
    const QStringList before = x.titles();
    x.keys(main, QStringLiteral("ctrl+o"));
    QStringList during;
    QVERIFY2(waitFor(p, 15000,
                     [&] {
                         during = x.titles();
                         return during.size() > before.size();
                     }),
             qPrintable(during.join(QLatin1String(" | "))));
    QString dialog;
    for (const QString &t : during)
        if (!before.contains(t))
            dialog = x.window(t);
    QVERIFY(!dialog.isEmpty());
    x.keys(dialog, QStringLiteral("Escape"));
    QVERIFY2(waitFor(p, 15000, [&] { return x.titles().size() == before.size(); }),
             qPrintable(x.titles().join(QLatin1String(" | "))));
    QTest::qWait(300);
    QVERIFY2(!x.window(title).isEmpty(), qPrintable(x.titles().join(QLatin1String(" | "))));

    // A click in the list below its rows gives it the focus, Down selects
    // the first row, then Delete: the title gains its "*".
    const QString geometry = x.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), main});
    int height = 0;
    for (const QString &line : geometry.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("HEIGHT=")))
            height = line.mid(7).toInt();
    QVERIFY2(height > 150, qPrintable(geometry));
    x.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("200"),
               QString::number(height - 60), QStringLiteral("click"), QStringLiteral("1")});
    x.keys(main, QStringLiteral("Down"));
    x.keys(main, QStringLiteral("ctrl+d"));
    const QString changed = QStringLiteral("servers.snv* - Velmora Sentrova");
    QVERIFY2(waitFor(p, 15000, [&] { return !x.window(changed).isEmpty(); }),
             qPrintable(x.titles().join(QLatin1String(" | "))));

    // Ended by a signal: nothing asks, nothing is saved.
    QVERIFY2(terminateAndWait(p, &why), qPrintable(why));
    QFile file(project);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestWindowX11::longProjectNameGivesAShortTitle()
{
    XServer x;
    QString why;
    QVERIFY2(x.start(&why), qPrintable(why));
    ProgramHome h;
    QVERIFY(h.setOptions(false));
    const QString name = QString(240, QLatin1Char('n')) + QStringLiteral(".snv");
    const QString project = h.path(name);
    writeFile(project, projectBytes({presentObject(h.path(QStringLiteral("a")))}));
    QProcess p;
    QString title;
    QVERIFY2(startOn(x, h, p, project,
                     [&](const QString &t) {
                         if (t.endsWith(QLatin1String(".snv - Velmora Sentrova")))
                             title = t;
                         return !title.isEmpty();
                     }),
             qPrintable(x.titles().join(QLatin1String(" | "))));
    QVERIFY2(title.size() < 100, qPrintable(title));
    QVERIFY(title.startsWith(QStringLiteral("nnn")));
    QVERIFY(title.contains(QChar(0x2026)));
    QVERIFY2(terminateAndWait(p, &why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestWindowX11)
#include "test_windowx11.moc"
