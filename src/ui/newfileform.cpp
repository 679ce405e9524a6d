/*
 * Shows a dialog for choosing the kind of a new object: three tabs of icon lists above a read-only
 * help box. Each item stores its kind number under KindRole. Selecting an item fills the help from
 * helpText. A double click or OK accepts only while the current tab has a selected item, and
 * selectedKind and selectedCaption read that item. selectKind preselects a kind by finding it in
 * any tab, and each new showing returns to the first tab.
 */
#include "newfileform.h"

#include "widgets/dialogbuttons.h"
#include "widgets/helpform.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#if __has_include("sentrovaicons.h")
#include "sentrovaicons.h"
// Kind icons come from the icon set only when its header is present; otherwise every kind uses a
// standard style icon.
#define SENTROVA_KIND_ICONS 1
#endif

namespace
{

// The item role that stores a kind, placed above Qt's own roles.
constexpr int KindRole = Qt::UserRole + 1;

QIcon kindIcon(qint32 kind, QStyle *style)
{
#ifdef SENTROVA_KIND_ICONS
    const QIcon icon = SentrovaIcons::kindIcon(kind);
    if (!icon.isNull())
        return icon;
#endif
    // Indexed by kind, with slot 0 serving any kind outside 1 to 9, so kind 10 or -1 gets the
    // first entry.
    static const QStyle::StandardPixmap fallback[10] = {
        QStyle::SP_FileIcon,    QStyle::SP_ComputerIcon, QStyle::SP_DriveNetIcon, QStyle::SP_DirLinkIcon,
        QStyle::SP_DriveHDIcon, QStyle::SP_DirIcon,      QStyle::SP_FileIcon,     QStyle::SP_FileDialogContentsView,
        QStyle::SP_DriveCDIcon, QStyle::SP_FileDialogInfoView};
    return style->standardIcon(fallback[kind >= 1 && kind <= 9 ? kind : 0]);
}

} // namespace

QStringList TNewFileForm::helpText(qint32 kind)
{
    // One string per paragraph; a kind outside 1 to 9 has no help and leaves the box empty.
    switch (kind) {
    case 1:
        return {QStringLiteral("The ping command verifies connections to remote computer, router or other network "
                               "components by sending ICMP (Internet Control Message Protocol) echo packets to the "
                               "computer and listening for echo reply packets."),
                QStringLiteral("If you want to check a remote network component in common, you have to define server "
                               "IP address (e.g. 192.168.100.1) or name (e.g. www.example.com). You may choose Packet "
                               "Size, Timeout, TTL.")};
    case 2:
        return {
            QStringLiteral("You can check specific TCP/IP service such as HTTP, FTP or any other. You have to enter "
                           "server address and port to be checked. You can use either string (e.x. "
                           "mail.example.com) or dotted notation (e.x. 192.168.100.1) in server address.")};
    case 3:
        return {
            QStringLiteral("Sentrova can do a URL (Universal Resource Locator) check based on the HTTP (web) or FTP "
                           "protocols. A URL should be something like: http://www.example.com/index.html")};
    case 4:
        return {QStringLiteral("Select drive that is to be checked, and specify minimum free space value.")};
    case 5:
        return {
            QStringLiteral("Sentrova can check folder or file size. To add this task enter folder name and specify "
                           "a maximum size."),
            QStringLiteral("You can manually type in the complete path to the folder that you wish to test, or "
                           "click on the \"Browse\" button to the right and you will be presented dialog window for "
                           "select folder."),
            QStringLiteral("Also you can select option \"Include sub-folders\" and program will calculate size for "
                           "folder and all sub-folders in this folder.")};
    case 6:
        return {
            QStringLiteral("Sentrova can check for a file that must exist each time the test is run, or check for a "
                           "file that must not exist each time the test is run. Select \"File exists\" as test type "
                           "and enter file or folder name."),
            QStringLiteral("You can manually type in the complete path and filename that you wish to test, or click "
                           "on the \"Browse\" button to the right and you will be presented a dialog for select "
                           "file.")};
    case 7:
        return {QStringLiteral("You can use this test to compare two files.")};
    case 8:
        return {QStringLiteral("This test check connection to any database. You should specify driver, server`s name, "
                               "database name, login and password.")};
    case 9:
        return {QStringLiteral("Sentrova can check that a name is answered by DNS. Enter the name (e.g. "
                               "www.example.com) and choose the record type: A, AAAA, CNAME, MX, NS, TXT or SRV."),
                QStringLiteral("You may enter the value one of the answers must equal, and the DNS server to ask "
                               "(e.g. 192.168.100.1 or 192.168.100.1:5353); without a server the system's resolver "
                               "is asked.")};
    default:
        return {};
    }
}

TNewFileForm::TNewFileForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewFileForm"));
    setWindowTitle(QStringLiteral("New object"));

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The fourth icon of "Internet" is the DNS Record kind, 9.
    InternetListView = makeList({QStringLiteral("Ping"), QStringLiteral("TCP Connect"), QStringLiteral("URL request"),
                                 QStringLiteral("DNS record")},
                                {1, 2, 3, 9});
    InternetListView->setObjectName(QStringLiteral("InternetListView"));
    DiskListView = makeList({QStringLiteral("Drive space"), QStringLiteral("Folder/File   size"),
                             QStringLiteral("Folder/File present"), QStringLiteral("Compare files")},
                            {4, 5, 6, 7});
    DiskListView->setObjectName(QStringLiteral("DiskListView"));
    DatabaseListView = makeList({QStringLiteral("Check database")}, {8});
    DatabaseListView->setObjectName(QStringLiteral("DatabaseListView"));
    PageControl1->addTab(InternetListView, QStringLiteral("Internet"));
    PageControl1->addTab(DiskListView, QStringLiteral("Disk/Files"));
    // The first addTab makes its tab current and emits currentChanged. The help-clearing handler
    // is connected only after these calls because it uses HelpMemo, which is created just after
    // it.
    PageControl1->addTab(DatabaseListView, QStringLiteral("Databases"));
    // Another tab shows no help until one of its icons is selected.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { HelpMemo->clear(); });

    HelpMemo = new QPlainTextEdit(this);
    HelpMemo->setObjectName(QStringLiteral("HelpMemo"));
    HelpMemo->setReadOnly(true);
    HelpMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Room for at least eight lines of help plus the frame.
    HelpMemo->setMinimumHeight(HelpMemo->fontMetrics().lineSpacing() * 8 + 12);
    HelpKey::install(this);

    const OkCancelButtons buttons = makeOkCancelButtons(this, ReturnOnCancel::PressesOk);
    OKButton = buttons.ok;
    CancelButton = buttons.cancel;
    auto *main = new QVBoxLayout(this);
    // The icons need little room; the help box gets the rest, so that the
    // longest help fits without scrolling.
    PageControl1->setFixedHeight(PageControl1->tabBar()->sizeHint().height() + 2 * 76 + 16);
    main->addWidget(PageControl1);
    main->addWidget(HelpMemo, 1);
    main->addLayout(buttons.row);

    // The fixed size keeps the layout at the heights computed above.
    setFixedSize(470, 420);
}

// kinds needs at least as many entries as captions, since each caption takes the kind at its own
// index.
QListWidget *TNewFileForm::makeList(const QStringList &captions, const QList<qint32> &kinds)
{
    auto *list = new QListWidget(this);
    // Icon mode with a fixed 104 by 76 grid, static items and wrapping lays the icons out in rows
    // that reflow with the width and cannot be dragged.
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(32, 32));
    list->setGridSize(QSize(104, 76));
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setWordWrap(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < captions.size(); ++i) {
        const qint32 kind = kinds.at(i);
        auto *item = new QListWidgetItem(kindIcon(kind, style()), captions.at(i), list);
        item->setData(KindRole, kind);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { selectionChanged(list); });
    // A double click accepts at once, as OK would, but only while an item is selected.
    connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        if (selectedKind() != 0)
            accept();
    });
    return list;
}

void TNewFileForm::selectionChanged(QListWidget *list)
{
    // A list that is not on the current tab leaves the help alone, so the box only ever describes
    // the visible list's selection.
    if (list != currentList())
        return;
    HelpMemo->clear();
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    // The paragraphs are joined with single newlines.
    HelpMemo->setPlainText(helpText(selected.first()->data(KindRole).toInt()).join(QLatin1Char('\n')));
}

QListWidget *TNewFileForm::currentList() const
{
    // Null when the current page is not a list or there is no page; the callers then report
    // nothing selected.
    return qobject_cast<QListWidget *>(PageControl1->currentWidget());
}

qint32 TNewFileForm::selectedKind() const
{
    const QListWidget *list = currentList();
    // 0 means nothing is selected; the lists only hold kinds 1 to 9.
    if (!list || list->selectedItems().isEmpty())
        return 0;
    return list->selectedItems().first()->data(KindRole).toInt();
}

QString TNewFileForm::selectedCaption() const
{
    const QListWidget *list = currentList();
    if (!list || list->selectedItems().isEmpty())
        return QString();
    return list->selectedItems().first()->text();
}

void TNewFileForm::selectKind(qint32 kind)
{
    // Tabs are searched in order and the first item with the kind wins; an unknown kind changes
    // nothing.
    for (QListWidget *list : {InternetListView, DiskListView, DatabaseListView}) {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(KindRole).toInt() == kind) {
                // The tab is made current before the item is selected, so selectionChanged sees
                // this list as current and fills the help.
                PageControl1->setCurrentWidget(list);
                list->setCurrentItem(list->item(i));
                list->item(i)->setSelected(true);
                return;
            }
        }
    }
}

// Only the change from hidden to shown resets the tab; calls while already visible keep it.
void TNewFileForm::setVisible(bool visible)
{
    // Every showing starts on the "Internet" tab.
    if (visible && !isVisible())
        PageControl1->setCurrentIndex(0);
    QDialog::setVisible(visible);
}

void TNewFileForm::accept()
{
    // Without a selected icon there is no kind: OK does nothing.
    if (selectedKind() == 0)
        return;
    QDialog::accept();
}
