/*
 * Builds the help window: a main window whose central HelpBrowser shows local HTML help pages,
 * with a toolbar whose Back, Forward, Print and Close actions drive that browser. Every navigation
 * goes through showPage or linkClicked, which send web and mail URLs to the desktop (or a set
 * opener) and everything else to the browser; the browser's loadResource puts a not-found page in
 * place of a missing local file. The first THelpForm built is kept in a function-local QPointer as
 * the program's viewer. HelpKey::install binds F1 in a dialog to that viewer, creating one when
 * none exists, and showOver makes the viewer a transient child of a modal dialog until the dialog
 * finishes.
 */
#include "helpform.h"

#include "core/paths.h"

#ifdef SENTROVA_HAVE_ICONS
#include "sentrovaicons.h"
#endif

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>
#include <QWindow>

namespace
{

#ifndef SENTROVA_HAVE_ICONS
// A printer drawn in a few strokes, for a desktop without an icon theme.
QIcon printerIcon()
{
    // A theme icon, when the desktop has one, is used instead of the drawn printer.
    QIcon themed = QIcon::fromTheme(QStringLiteral("document-print"));
    if (!themed.isNull())
        return themed;
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9.5, 3.5, 13, 10)); // paper going in
    p.setBrush(QColor(150, 150, 160));
    p.drawRoundedRect(QRectF(3.5, 12.5, 25, 11), 2, 2); // body
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8.5, 19.5, 15, 9)); // paper coming out
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawLine(QPointF(11, 23), QPointF(21, 23));
    p.drawLine(QPointF(11, 26), QPointF(19, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 170, 60));
    p.drawEllipse(QPointF(24.5, 16), 1.5, 1.5);
    return QIcon(pm);
}
#endif

// The slot is a function-local static, so it is created on first use. Being a QPointer, it turns
// null once the viewer it names is destroyed, and the next THelpForm built then takes it.
QPointer<THelpForm> &programViewerSlot()
{
    static QPointer<THelpForm> viewer;
    return viewer;
}

bool isExternal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return !scheme.isEmpty() && scheme != QLatin1String("file") && scheme != QLatin1String("qrc");
}

} // namespace

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    // Only HTML documents named by a local file URL or by a schemeless name are checked; images,
    // style sheets and other schemes go straight to QTextBrowser. For a schemeless name, the URL
    // path is tested as the file path.
    if (type == QTextDocument::HtmlResource && (name.isLocalFile() || name.scheme().isEmpty())) {
        const QString path = name.isLocalFile() ? name.toLocalFile() : name.path();
        // Returning HTML text makes the browser show this page in place of the missing file.
        if (!QFileInfo(path).isFile())
            return notFoundPage(path);
    }
    return QTextBrowser::loadResource(type, name);
}

QString HelpBrowser::notFoundPage(const QString &path)
{
    // The path is given native separators and is HTML-escaped before it fills %1, so a name
    // containing < or & cannot break the markup.
    return QStringLiteral("<html><head><title>Page not found</title></head><body>"
                          "<h2>Page not found</h2>"
                          "<p>The help page <b>%1</b> cannot be shown: the file does not exist.</p>"
                          "<p>The help pages belong in the folder Help/quimbel beside the program.</p>"
                          "</body></html>")
        .arg(QDir::toNativeSeparators(path).toHtmlEscaped());
}

// m_programDir starts as Paths::programDir(). helpFile reads it on every call, so a later
// setProgramDir applies from the next page shown.
THelpForm::THelpForm(QWidget *parent) : QMainWindow(parent), m_programDir(Paths::programDir())
{
    setObjectName(QStringLiteral("HelpForm"));
    // Only a form built while the slot is null takes it; a second form made while the first still
    // exists does not replace it.
    if (!programViewerSlot())
        programViewerSlot() = this;
    // A window of its own beside the main window, even with a parent.
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Help"));
    resize(800, 600);

    WebBrowser1 = new HelpBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // Links are followed here, so that web and mail links can leave.
    WebBrowser1->setOpenLinks(false);
    // With both link switches off, every click reaches linkClicked through anchorClicked, which
    // chooses between the desktop and the browser.
    WebBrowser1->setOpenExternalLinks(false);
    connect(WebBrowser1, &QTextBrowser::anchorClicked, this, &THelpForm::linkClicked);
    setCentralWidget(WebBrowser1);

    // The toolbar cannot be moved or floated and shows icons only, so the loop below copies each
    // action's text into its tooltip.
    ToolBar1 = addToolBar(QStringLiteral("Help"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setIconSize(QSize(24, 24));

#ifdef SENTROVA_HAVE_ICONS
    const QIcon backIcon = SentrovaIcons::icon(QStringLiteral("back"));
    const QIcon forwardIcon = SentrovaIcons::icon(QStringLiteral("forward"));
    const QIcon printIcon = SentrovaIcons::icon(QStringLiteral("print"));
    const QIcon closeIcon = SentrovaIcons::icon(QStringLiteral("close"));
#else
    const QIcon backIcon = style()->standardIcon(QStyle::SP_ArrowBack);
    const QIcon forwardIcon = style()->standardIcon(QStyle::SP_ArrowForward);
    const QIcon printIcon = printerIcon();
    const QIcon closeIcon = style()->standardIcon(QStyle::SP_DialogCloseButton);
#endif
    BackAction = ToolBar1->addAction(backIcon, QStringLiteral("Back"));
    BackAction->setObjectName(QStringLiteral("BackAction"));
    ForwardAction = ToolBar1->addAction(forwardIcon, QStringLiteral("Forward"));
    ForwardAction->setObjectName(QStringLiteral("ForwardAction"));
    PrintAction = ToolBar1->addAction(printIcon, QStringLiteral("Print"));
    PrintAction->setObjectName(QStringLiteral("PrintAction"));
    ToolBar1->addSeparator();
    CloseAction = ToolBar1->addAction(closeIcon, QStringLiteral("Close"));
    CloseAction->setObjectName(QStringLiteral("CloseAction"));
    for (QAction *a : {BackAction, ForwardAction, PrintAction, CloseAction})
        a->setToolTip(a->text());

    // Moving past either end of the history does nothing.
    connect(BackAction, &QAction::triggered, WebBrowser1, &QTextBrowser::backward);
    connect(ForwardAction, &QAction::triggered, WebBrowser1, &QTextBrowser::forward);
    // The browser's history signals keep Back and Forward enabled only while there is somewhere to
    // go. Both start disabled because the browser has no history before its first page.
    connect(WebBrowser1, &QTextBrowser::backwardAvailable, BackAction, &QAction::setEnabled);
    connect(WebBrowser1, &QTextBrowser::forwardAvailable, ForwardAction, &QAction::setEnabled);
    BackAction->setEnabled(false);
    ForwardAction->setEnabled(false);
    connect(PrintAction, &QAction::triggered, this, &THelpForm::print);
    // Close only hides the window, so the browser keeps its history; the next showing goes through
    // setVisible, which loads the contents page again.
    connect(CloseAction, &QAction::triggered, this, &QWidget::hide);
}

THelpForm *THelpForm::programViewer()
{
    return programViewerSlot();
}

QString THelpForm::helpFile(const QString &page) const
{
    // Joins program folder, help folder and page: with program folder /opt/app and page "l1.htm"
    // the result is /opt/app/Help/quimbel/l1.htm. QDir::filePath returns an absolute page path
    // unchanged.
    return QDir(QDir(m_programDir).filePath(QLatin1String(HelpFolder))).filePath(page);
}

void THelpForm::setVisible(bool visible)
{
    // isVisible is read before the base call changes it, so only a change from hidden to shown
    // counts; showing an already visible window does not reload the contents page.
    const bool becomesVisible = visible && !isVisible();
    QMainWindow::setVisible(visible);
    // Every new showing starts again at the contents page.
    if (becomesVisible)
        showPage(helpFile(QLatin1String(ContentsPage)));
}

void THelpForm::showHelp()
{
    // A hidden viewer is shown maximized, which goes through setVisible and so opens the contents
    // page. A viewer already shown keeps its page and is only brought forward.
    if (!isVisible()) {
        showMaximized();
        return;
    }
    // Clearing only the minimized bit keeps any maximized bit, so a window that was maximized
    // before it was minimized comes back maximized.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void THelpForm::showPage(const QString &pathOrUrl)
{
    // A path (absolute, or relative to the working folder) or a URL.
    QUrl url(pathOrUrl);
    // The absolute check comes first because QUrl reads a Windows path such as "C:/x" as having
    // the scheme "c". Any schemeless string becomes a file URL of its absolute path, so
    // "Help/quimbel/l1.htm" is resolved against the working folder.
    if (QFileInfo(pathOrUrl).isAbsolute() || url.scheme().isEmpty())
        url = QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
    // An external URL passed in here goes through linkClicked, so it reaches the desktop opener
    // and not the browser.
    if (isExternal(url)) {
        linkClicked(url);
        return;
    }
    WebBrowser1->setSource(url);
}

void THelpForm::showOptionsHelp()
{
    // showHelp comes first: when the viewer was hidden, showing it loads the contents page, and
    // the options page then replaces it, leaving the contents page in the Back history.
    showHelp();
    showPage(helpFile(QLatin1String(OptionsPage)));
}

void THelpForm::showOver(QWidget *w, const QString &page)
{
    showHelp();
    if (!page.isEmpty())
        showPage(helpFile(page));
    // The viewer is reparented only when w's top-level window is a modal QDialog and both windows
    // have native handles. It is not reparented again when it already belongs to this dialog, so
    // pressing F1 twice adds only one finished connection.
    auto *dialog = w ? qobject_cast<QDialog *>(w->window()) : nullptr;
    QWindow *viewer = windowHandle();
    QWindow *over = dialog ? dialog->windowHandle() : nullptr;
    if (!dialog || !dialog->isModal() || !viewer || !over || viewer->transientParent() == over)
        return;
    // The viewer belongs to the modal dialog while it is open, then to
    // whatever it belonged to before (the main window, or an outer dialog).
    QPointer<QWindow> before = viewer->transientParent();
    viewer->setTransientParent(over);
    // QPointers guard the lambda, because the viewer or its earlier parent window may be gone by
    // the time the dialog finishes.
    QPointer<THelpForm> self = this;
    connect(
        dialog, &QDialog::finished, this,
        [self, before, over] {
            // The old parent is restored only while the viewer still belongs to this dialog; if a
            // later showOver moved it on meanwhile, that newer parent stays. The connection is
            // single-shot and is dropped after the first finished.
            if (self && self->windowHandle() && self->windowHandle()->transientParent() == over)
                self->windowHandle()->setTransientParent(before);
        },
        Qt::SingleShotConnection);
    // Raised and activated after the transient parent has changed, so the viewer comes up over the
    // modal dialog.
    raise();
    activateWindow();
}

void THelpForm::linkClicked(const QUrl &url)
{
    // A set m_openExternal replaces QDesktopServices for external links. Internal links, relative
    // ones included, go to the browser, which records them in its Back and Forward history.
    if (isExternal(url)) {
        if (m_openExternal)
            m_openExternal(url);
        else
            QDesktopServices::openUrl(url);
        return;
    }
    WebBrowser1->setSource(url);
}

void THelpForm::print()
{
    // A set print handler gets the shown document and does all of the printing; no dialog is
    // shown.
    if (m_print) {
        m_print(WebBrowser1->document());
        return;
    }
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    // Cancelling the print dialog prints nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A printer that fails is ignored, like the other toolbar commands.
    WebBrowser1->document()->print(&printer);
}

namespace HelpKey
{

void install(QDialog *dialog, const QString &page)
{
    // The shortcut is a child of the dialog, so it lives exactly as long as the dialog;
    // WindowShortcut makes it fire only while the dialog's window is active.
    auto *key = new QShortcut(QKeySequence::HelpContents, dialog);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, dialog, [dialog, page] {
        // The viewer is looked up on each key press rather than at install time, so a viewer made
        // or destroyed after install is taken into account.
        THelpForm *viewer = THelpForm::programViewer();
        if (!viewer)
            viewer = new THelpForm(dialog->parentWidget() ? dialog->parentWidget() : dialog);
        viewer->showOver(dialog, page);
    });
}

} // namespace HelpKey
