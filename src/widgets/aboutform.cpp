/*
 * Builds the about dialog's widgets and layouts in the constructor, and reloads the logo strip
 * each time the dialog goes from hidden to shown. The title comes from the build's version macro,
 * which falls back to a fixed text when the build defines none. Both link buttons go through
 * open(), which uses the injected opener if one is set and otherwise the desktop services. The
 * logo folder starts as the program folder and must be changed with setProgramDir before showing
 * for a new folder to take effect.
 */
#include "aboutform.h"

#include "logo.h"

#include "core/paths.h"

#ifdef SENTROVA_HAVE_ICONS
#include "sentrovaicons.h"
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#ifndef SENTROVA_VERSION
// Without a version from the build, the title still compiles and shows this fallback text.
#define SENTROVA_VERSION "unknown"
#endif

TAboutForm::TAboutForm(QWidget *parent) : QDialog(parent), m_programDir(Paths::programDir())
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Velmora Sentrova"));

    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    // The strip has a fixed width. Word wrap and centring serve the problem text that may replace
    // the picture.
    LogoImage->setFixedWidth(Logo::StripWidth);
    LogoImage->setScaledContents(true);
    LogoImage->setFrameShape(QFrame::StyledPanel);
    LogoImage->setWordWrap(true);
    LogoImage->setAlignment(Qt::AlignCenter);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
#ifdef SENTROVA_HAVE_ICONS
    QIcon icon = SentrovaIcons::appIcon();
#else
    QIcon icon = QApplication::windowIcon();
#endif
    // If neither source gives an icon, the style's standard computer icon is used so the label is
    // never blank.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(48, 48));

    TitleLabel = new QLabel(titleText(), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont titleFont = TitleLabel->font();
    titleFont.setBold(true);
    // The title is bold at 1.6 times the default size; for example, 9 points becomes 14.4.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    TitleLabel->setFont(titleFont);

    MakerLabel = new QLabel(QStringLiteral("Velmora Software Labs"), this);
    MakerLabel->setObjectName(QStringLiteral("MakerLabel"));

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setReadOnly(true);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    InfoMemo->setPlainText(
        QStringLiteral("Velmora Sentrova watches the hosts, services, web pages, disks, files and databases "
                       "of your network and tells you when one of them stops working and when it comes back.\n"
                       "\n"
                       "Nine tests are available: Ping, TCP Connect, URL Request, Disk Space, File/Folder Size, "
                       "File/Folder Present, Compare Files, Database Connect and DNS Record. Each observer object is tested on "
                       "its own interval, on the days its schedule allows; a change of its state is written to the "
                       "event log and runs its alert profile: a message, a sound, a program, an e-mail, a network "
                       "message or a reboot.\n"
                       "\n"
                       "Questions, wishes and bug reports are welcome at the address behind the E-Mail button."));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // OK is the default button and the other two have autoDefault off, so Enter always closes the
    // box instead of opening a link.
    OKButton->setDefault(true);
    HomePageButton = new QPushButton(QStringLiteral("Home Page"), this);
    HomePageButton->setObjectName(QStringLiteral("HomePageButton"));
    HomePageButton->setAutoDefault(false);
    EMailButton = new QPushButton(QStringLiteral("E-Mail"), this);
    EMailButton->setObjectName(QStringLiteral("EMailButton"));
    EMailButton->setAutoDefault(false);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(HomePageButton, &QPushButton::clicked, this, [this] { open(HomePageUrl); });
    connect(EMailButton, &QPushButton::clicked, this, [this] { open(ContactUrl); });

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(ProgramIcon);
    auto *titles = new QVBoxLayout;
    titles->addWidget(TitleLabel);
    titles->addWidget(MakerLabel);
    titleRow->addLayout(titles, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(HomePageButton);
    buttons->addWidget(EMailButton);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    auto *right = new QVBoxLayout;
    right->addLayout(titleRow);
    right->addWidget(InfoMemo, 1);
    right->addLayout(buttons);
    auto *main = new QHBoxLayout(this);
    main->addWidget(LogoImage);
    main->addLayout(right, 1);

    // The size is fixed; inside it, the memo and the right column take the spare room through
    // their stretch factor of 1.
    setFixedSize(520, 330);
}

QString TAboutForm::titleText()
{
    // Adjacent literals are joined at compile time, so the version is fixed into the program.
    return QStringLiteral("Velmora Sentrova (" SENTROVA_VERSION ")");
}

void TAboutForm::setVisible(bool visible)
{
    // The logo is read on each showing; a missing or unreadable file is named
    // in the picture's place instead of stopping the box with a message.
    if (visible && !isVisible()) {
        // An empty result means the picture loaded. Otherwise the text is kept for logoProblem()
        // and shown in the strip.
        m_logoProblem = Logo::loadPicture(LogoImage, m_programDir);
        if (!m_logoProblem.isEmpty()) {
            // The pixmap is cleared and scaling switched off so the label shows text, not a
            // stretched stale picture.
            LogoImage->setPixmap(QPixmap());
            LogoImage->setScaledContents(false);
            // Let the path wrap after each folder in the narrow strip.
            QString shown = m_logoProblem;
            shown.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
            LogoImage->setText(shown);
            // The tooltip holds the text without the inserted zero-width spaces.
            LogoImage->setToolTip(m_logoProblem);
        } else {
            // After a success, scaling is restored and any tooltip left from an earlier failure is
            // removed.
            LogoImage->setScaledContents(true);
            LogoImage->setToolTip(QString());
        }
    }
    // The base call comes after loading so the label is ready before the window appears; hiding
    // skips the load.
    QDialog::setVisible(visible);
}

void TAboutForm::open(const char *address)
{
    // The opener's result is not checked, so a failure to open gives no message.
    const QUrl url(QString::fromLatin1(address));
    if (m_open)
        m_open(url);
    else
        QDesktopServices::openUrl(url);
}
