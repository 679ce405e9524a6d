/*
 * Builds one options dialog that holds a panel of fields for each kind of test, and moves an
 * ObserverRecord in and out of those fields. loadRecord or loadDefaults fills the panel of the
 * record's kind plus the shared time, comment and enabled controls, and showPanel shows only that
 * panel. On OK, accept() checks the shown panel's numbers, target, ranges, URL and DNS server, and
 * keeps the dialog open on the first failure. storeParams and storeCommon then write the fields
 * back into a record. Values the lists cannot show (a DNS type, an alert condition) are kept in
 * members between those two calls, so they are written back unchanged.
 */
#include "objectparamsform.h"

#include "connectionstringeditor.h"

#include "core/ansitext.h"
#include "core/formats.h"
#include "core/prompt.h"
#include "probes/databaseprobe.h"
#include "probes/dnsprobe.h"
#include "probes/httpclient.h"
#include "probes/ping.h"
#include "probes/urlchecks.h"
#include "widgets/dialogbuttons.h"
#include "widgets/helpform.h"
#include "widgets/numberbox.h"
#include "widgets/selectportform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStorageInfo>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace
{

// Indexed by kind, with index 0 unused; makePanel uses these as the panels' object names, and
// panel() finds a panel again by that name.
const char *const PanelNames[Records::LastKind + 1] = {
    nullptr,       "NetPanel1",   "NetPanel2",   "NetPanel3",      "DrivePanel1",
    "DrivePanel2", "DrivePanel3", "DrivePanel4", "DatabasePanel1", "NetPanel4"};

// The record types offered in the DNS panel, in list order; loadRecord looks a stored type up here
// by its position.
const QStringList DnsTypes = {QStringLiteral("A"),  QStringLiteral("AAAA"), QStringLiteral("CNAME"),
                              QStringLiteral("MX"), QStringLiteral("NS"),   QStringLiteral("TXT"),
                              QStringLiteral("SRV")};

// The settings keys each kind's checks are kept under: every key its
// toMap() can write. Other keys (a later version's) are left alone.
QStringList pingKeys()
{
    // Only the keys of this map are used; echoes 2 and a loss of 50 fill the checks before
    // toMap(), and the values themselves are dropped.
    PingChecks all;
    all.echoes = 2;
    all.allowedLossPercent = 50;
    return all.toMap().keys();
}

// Every field is given a non-empty text so that toMap() has something to write for each; only the
// keys are returned.
QStringList dnsKeys()
{
    return DnsChecks{QStringLiteral("n"), QStringLiteral("A"), QStringLiteral("e"), QStringLiteral("s")}.toMap().keys();
}

// Listed by hand from the UrlChecks key constants rather than taken from a toMap() result.
QStringList urlKeys()
{
    return {UrlChecks::StatusKey, UrlChecks::KeywordKey, UrlChecks::KeywordAbsentKey, UrlChecks::CertDaysKey,
            UrlChecks::SlowerMsKey};
}

// The kind's own keys of the settings replaced by the new ones.
void replaceSettings(QMap<QString, QString> &settings, const QStringList &keys, const QMap<QString, QString> &now)
{
    // Example: settings {a:1, status:200}, keys {status, keyword}, now {keyword:foo} give {a:1,
    // keyword:foo}, so a check that is switched off loses its stored key.
    for (const QString &key : keys)
        settings.remove(key);
    // QMap::insert of a whole map overwrites any equal keys, so the new values win over whatever
    // was left.
    settings.insert(now);
}

// The only filter the file buttons pass to the open-file prompt.
const QString AllFilesFilter = QStringLiteral("All files (*)");

// Applied to every text stored into a record (targets, proxy, second file, comment), so each stays
// within Ansi::cut's 255 limit.
QString cut255(const QString &text)
{
    return Ansi::cut(text, 255);
}

} // namespace

// Builds every panel once, up front, in kind order; each later load, show and store only switches
// between these widgets. m_closeDatabase starts as DatabaseProbe::closeConnection, so
// selectDatabase has a call to make before the editor opens.
TObjectParamsForm::TObjectParamsForm(UserPrompt &prompt, QWidget *parent)
    : QDialog(parent), m_prompt(prompt), m_closeDatabase(&DatabaseProbe::closeConnection)
{
    setObjectName(QStringLiteral("ObjectParamsForm"));
    setWindowTitle(QStringLiteral("Options"));
    m_connectionEditor = new ConnectionStringEditor(this);

    // Ping
    QFrame *p = makePanel(okPing, QStringLiteral("Ping Options"));
    // makePanel adds the heading label first and the form layout second, so item 1 of the panel's
    // layout is always that form; this cast depends on that order.
    auto *form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    PingHostEdit = new QLineEdit(p);
    PingHostEdit->setObjectName(QStringLiteral("PingHostEdit"));
    PingHostEdit->setToolTip(QStringLiteral("Host name or IP address"));
    // These three boxes take any int, so a value stored in the record is shown as it is and never
    // clamped here.
    PacketSizeEdit = makeNumberBox(INT_MIN, INT_MAX, 56);
    PacketSizeEdit->setObjectName(QStringLiteral("PacketSizeEdit"));
    PacketSizeEdit->setToolTip(QStringLiteral("Echo data size in bytes"));
    TimeoutEdit = makeNumberBox(INT_MIN, INT_MAX, 400);
    TimeoutEdit->setObjectName(QStringLiteral("TimeoutEdit"));
    TimeoutEdit->setToolTip(QStringLiteral("Echo timeout in milliseconds"));
    TTLEdit = makeNumberBox(INT_MIN, INT_MAX, 64);
    TTLEdit->setObjectName(QStringLiteral("TTLEdit"));
    TTLEdit->setToolTip(QStringLiteral("Time to live of the echo request"));
    // NumberBox takes a minimum, a maximum, a starting value and a description, which refusal
    // texts appear to draw on; validateRanges later asks each box whether its value is allowed.
    EchoesEdit = new NumberBox(1, PingChecks::MaxEchoes, PingChecks::DefaultEchoes,
                               QStringLiteral("The echoes per test"), p);
    EchoesEdit->setObjectName(QStringLiteral("EchoesEdit"));
    AllowedLossEdit = new NumberBox(0, 100, PingChecks::DefaultAllowedLoss, QStringLiteral("The allowed loss"), p);
    AllowedLossEdit->setObjectName(QStringLiteral("AllowedLossEdit"));
    AllowedLossEdit->setSuffix(QStringLiteral(" %"));
    auto *lossNote = new QLabel(QStringLiteral("100 %: fails only when every echo is lost"), p);
    lossNote->setObjectName(QStringLiteral("AllowedLossNote"));
    auto *lossRow = new QHBoxLayout;
    lossRow->addWidget(AllowedLossEdit);
    lossRow->addWidget(lossNote);
    lossRow->addStretch();
    // One echo is lost or not: the allowed loss counts only for several.
    connect(EchoesEdit, &QSpinBox::valueChanged, this, [this, lossNote](int echoes) {
        // With a single echo the loss can only be 0 % or 100 %, so the loss box and its note are
        // greyed out.
        AllowedLossEdit->setEnabled(echoes > 1);
        lossNote->setEnabled(echoes > 1);
    });
    // Both start greyed out; the echoes handler enables them once the echoes value changes to more
    // than 1.
    AllowedLossEdit->setEnabled(false);
    lossNote->setEnabled(false);
    form->addRow(QStringLiteral("Host name or IP address"), PingHostEdit);
    form->addRow(QStringLiteral("Packet Size"), PacketSizeEdit);
    form->addRow(QStringLiteral("Timeout"), TimeoutEdit);
    form->addRow(QStringLiteral("TTL"), TTLEdit);
    form->addRow(QStringLiteral("Echoes per test"), EchoesEdit);
    form->addRow(QStringLiteral("Allowed loss"), lossRow);

    // TCP Connect
    p = makePanel(okTcpConnect, QStringLiteral("TCP Connect Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    TcpHostEdit = new QLineEdit(p);
    TcpHostEdit->setObjectName(QStringLiteral("TcpHostEdit"));
    TcpHostEdit->setToolTip(QStringLiteral("Host name or IP address"));
    // The starting value 56 lies inside 1 to 65535; loadRecord replaces it with the record's port
    // anyway.
    PortEdit = new NumberBox(1, 65535, 56, QStringLiteral("The port"), p);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setToolTip(QStringLiteral("TCP port"));
    SelectPortButton = new QToolButton(p);
    SelectPortButton->setObjectName(QStringLiteral("SelectPortButton"));
    SelectPortButton->setText(QStringLiteral("..."));
    SelectPortButton->setToolTip(QStringLiteral("Select from reference book"));
    // selectPort does nothing when no port picker has been set.
    connect(SelectPortButton, &QToolButton::clicked, this, &TObjectParamsForm::selectPort);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(PortEdit);
    portRow->addWidget(SelectPortButton);
    portRow->addStretch();
    form->addRow(QStringLiteral("Host name or IP address"), TcpHostEdit);
    form->addRow(QStringLiteral("Port"), portRow);

    // URL Request
    p = makePanel(okUrl, QStringLiteral("URL Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    UrlEdit = new QLineEdit(p);
    UrlEdit->setObjectName(QStringLiteral("UrlEdit"));
    UrlEdit->setToolTip(QStringLiteral("The address of the page, e.g. http://www.example.com/index.html"));
    ProxyServerEdit = new QLineEdit(p);
    ProxyServerEdit->setObjectName(QStringLiteral("ProxyServerEdit"));
    ProxyServerEdit->setToolTip(QStringLiteral("Proxy host; empty for none"));
    // The proxy port counts only with a proxy server: without one its 0
    // (the first-use value) stays as it is.
    ProxyPortEdit = new NumberBox(INT_MIN, INT_MAX, 0, QStringLiteral("The proxy port"), p);
    ProxyPortEdit->setObjectName(QStringLiteral("ProxyPortEdit"));
    // Example: an empty or blank server allows every int, so a stored 0 passes validateRanges;
    // typing "proxy" narrows the allowed range to 1 to 65535, and the same 0 is then refused on
    // OK.
    connect(ProxyServerEdit, &QLineEdit::textChanged, this, [this](const QString &server) {
        if (server.trimmed().isEmpty())
            ProxyPortEdit->setAllowedRange(INT_MIN, INT_MAX);
        else
            ProxyPortEdit->setAllowedRange(1, 65535);
    });
    form->addRow(QStringLiteral("URL"), UrlEdit);
    form->addRow(QStringLiteral("Proxy Server"), ProxyServerEdit);
    form->addRow(QStringLiteral("Proxy Port"), ProxyPortEdit);

    // The URL checks, folded away until asked for.
    AdvancedButton = new QToolButton(p);
    AdvancedButton->setObjectName(QStringLiteral("AdvancedButton"));
    AdvancedButton->setText(QStringLiteral("Advanced"));
    // Checkable, so its toggled signal drives setAdvancedShown, which also keeps the arrow in
    // step.
    AdvancedButton->setCheckable(true);
    AdvancedButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AdvancedButton->setArrowType(Qt::RightArrow);
    AdvancedButton->setAutoRaise(true);
    AdvancedButton->setToolTip(QStringLiteral("Checks of the answer beyond a success"));
    AdvancedBox = new QWidget(p);
    AdvancedBox->setObjectName(QStringLiteral("AdvancedBox"));
    StatusCodesEdit = new QLineEdit(AdvancedBox);
    StatusCodesEdit->setObjectName(QStringLiteral("StatusCodesEdit"));
    StatusCodesEdit->setPlaceholderText(QStringLiteral("any 2xx; e.g. 200-299,401"));
    StatusCodesEdit->setToolTip(QStringLiteral("The status codes that pass: codes and ranges separated by commas"));
    KeywordEdit = new QLineEdit(AdvancedBox);
    KeywordEdit->setObjectName(QStringLiteral("KeywordEdit"));
    KeywordEdit->setPlaceholderText(QStringLiteral("none"));
    // The keyword and its mode travel together: storeParams keeps "must not appear" only when a
    // keyword has been typed.
    KeywordEdit->setToolTip(QStringLiteral("A text looked for in the first 1 MiB of the page, letter case counting"));
    KeywordModeBox = new QComboBox(AdvancedBox);
    KeywordModeBox->setObjectName(QStringLiteral("KeywordModeBox"));
    KeywordModeBox->addItems({QStringLiteral("must appear"), QStringLiteral("must not appear")});
    auto *keywordRow = new QHBoxLayout;
    keywordRow->addWidget(KeywordEdit, 1);
    keywordRow->addWidget(KeywordModeBox);
    CertDaysCheckBox = new QCheckBox(QStringLiteral("Fail when the certificate expires within"), AdvancedBox);
    CertDaysCheckBox->setObjectName(QStringLiteral("CertDaysCheckBox"));
    // 14 days is also what loadRecord shows when the record has no certificate check.
    CertDaysEdit = new NumberBox(1, 3650, 14, QStringLiteral("The days before the certificate expires"), AdvancedBox);
    CertDaysEdit->setObjectName(QStringLiteral("CertDaysEdit"));
    auto *certRow = new QHBoxLayout;
    certRow->addWidget(CertDaysCheckBox);
    certRow->addWidget(CertDaysEdit);
    certRow->addWidget(new QLabel(QStringLiteral("days"), AdvancedBox));
    certRow->addStretch();
    SlowerCheckBox = new QCheckBox(QStringLiteral("Fail when the answer is slower than"), AdvancedBox);
    SlowerCheckBox->setObjectName(QStringLiteral("SlowerCheckBox"));
    // A whole fetch is bounded at 30 s: a longer limit would never count.
    SlowerEdit = new NumberBox(1, 30000, 1000, QStringLiteral("The time an answer may take"), AdvancedBox);
    SlowerEdit->setObjectName(QStringLiteral("SlowerEdit"));
    auto *slowerRow = new QHBoxLayout;
    slowerRow->addWidget(SlowerCheckBox);
    slowerRow->addWidget(SlowerEdit);
    slowerRow->addWidget(new QLabel(QStringLiteral("ms"), AdvancedBox));
    slowerRow->addStretch();
    // An unchecked check greys its number out; validateRanges then skips that number, and
    // storeParams stores 0 for it.
    connect(CertDaysCheckBox, &QCheckBox::toggled, CertDaysEdit, &QWidget::setEnabled);
    connect(SlowerCheckBox, &QCheckBox::toggled, SlowerEdit, &QWidget::setEnabled);
    CertDaysEdit->setEnabled(false);
    SlowerEdit->setEnabled(false);
    auto *advanced = new QFormLayout(AdvancedBox);
    advanced->setContentsMargins(16, 0, 0, 0);
    advanced->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    advanced->addRow(QStringLiteral("Accepted status codes"), StatusCodesEdit);
    advanced->addRow(QStringLiteral("Keyword"), keywordRow);
    advanced->addRow(certRow);
    advanced->addRow(slowerRow);
    // setAdvancedShown is also called from code (loadRecord, the validators), so the folded state
    // has to follow the button both ways.
    connect(AdvancedButton, &QToolButton::toggled, this, &TObjectParamsForm::setAdvancedShown);
    form->addRow(AdvancedButton);
    form->addRow(AdvancedBox);
    // Starts folded; loadRecord unfolds it for an object that has checks.
    AdvancedBox->hide();

    // Disk Space
    p = makePanel(okDiskSpace, QStringLiteral("Disk Space Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    DiskEdit = new QLineEdit(p);
    DiskEdit->setObjectName(QStringLiteral("DiskEdit"));
    DiskEdit->setToolTip(QStringLiteral("A mount point or any folder on the volume"));
    DriveComboBox = new QComboBox(p);
    DriveComboBox->setObjectName(QStringLiteral("DriveComboBox"));
    DriveComboBox->setToolTip(QStringLiteral("Mounted volumes"));
    DriveComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    DriveComboBox->setMinimumContentsLength(8);
    DriveComboBox->setMaximumWidth(160);
    // Choosing a volume writes its mount point into the box.
    connect(DriveComboBox, &QComboBox::activated, this, [this](int index) {
        // Each item's data is the volume's root path, put there by refreshDrives; an item without
        // data leaves the box unchanged.
        const QString root = DriveComboBox->itemData(index).toString();
        if (!root.isEmpty())
            DiskEdit->setText(root);
    });
    auto *diskRow = new QHBoxLayout;
    diskRow->addWidget(DiskEdit, 1);
    diskRow->addWidget(DriveComboBox);
    // A free text box rather than a spin box, so fractions are allowed; parseMegabytes reads it on
    // OK and in storeParams.
    MinFreeEdit = new QLineEdit(Formats::generalNumber(80), p);
    MinFreeEdit->setObjectName(QStringLiteral("MinFreeEdit"));
    MinFreeEdit->setToolTip(QStringLiteral("Megabytes"));
    MinFreeEdit->setFixedWidth(90);
    auto *minFreeRow = new QHBoxLayout;
    minFreeRow->addWidget(MinFreeEdit);
    minFreeRow->addWidget(new QLabel(QStringLiteral("Mb"), p));
    minFreeRow->addStretch();
    form->addRow(QStringLiteral("Disk"), diskRow);
    form->addRow(QStringLiteral("Alert if free space less then"), minFreeRow);

    // File/Folder Size
    p = makePanel(okFolderSize, QStringLiteral("Folder/File size Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    SizeTargetEdit = new QLineEdit(p);
    SizeTargetEdit->setObjectName(QStringLiteral("SizeTargetEdit"));
    SizeTargetEdit->setToolTip(QStringLiteral("Path of a file or a folder"));
    // The file and folder buttons both write the chosen path into the same box, in native
    // separators.
    SizeFileButton = makeFileButton(SizeTargetEdit);
    SizeFileButton->setObjectName(QStringLiteral("SizeFileButton"));
    SizeFolderButton = makeFolderButton(SizeTargetEdit);
    SizeFolderButton->setObjectName(QStringLiteral("SizeFolderButton"));
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(SizeTargetEdit, 1);
    sizeRow->addWidget(SizeFileButton);
    sizeRow->addWidget(SizeFolderButton);
    MaxSizeEdit = new QLineEdit(Formats::generalNumber(80), p);
    MaxSizeEdit->setObjectName(QStringLiteral("MaxSizeEdit"));
    MaxSizeEdit->setToolTip(QStringLiteral("Megabytes"));
    MaxSizeEdit->setFixedWidth(90);
    auto *maxSizeRow = new QHBoxLayout;
    maxSizeRow->addWidget(MaxSizeEdit);
    maxSizeRow->addWidget(new QLabel(QStringLiteral("Mb"), p));
    maxSizeRow->addStretch();
    SubFoldersCheckBox = new QCheckBox(QStringLiteral("Include sub-folders"), p);
    SubFoldersCheckBox->setObjectName(QStringLiteral("SubFoldersCheckBox"));
    SubFoldersCheckBox->setToolTip(QStringLiteral("Also count the files of the folder's sub-folders"));
    // Existing label texts are kept as they are.
    form->addRow(QStringLiteral("File/Filder"), sizeRow);
    form->addRow(QStringLiteral("Alert if size more then"), maxSizeRow);
    form->addRow(QString(), SubFoldersCheckBox);

    // File/Folder Present
    p = makePanel(okFilePresent, QStringLiteral("Folder/File present Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    PresentTargetEdit = new QLineEdit(p);
    PresentTargetEdit->setObjectName(QStringLiteral("PresentTargetEdit"));
    PresentTargetEdit->setToolTip(QStringLiteral("Path of a file or a folder"));
    PresentFileButton = makeFileButton(PresentTargetEdit);
    PresentFileButton->setObjectName(QStringLiteral("PresentFileButton"));
    PresentFolderButton = makeFolderButton(PresentTargetEdit);
    PresentFolderButton->setObjectName(QStringLiteral("PresentFolderButton"));
    auto *presentRow = new QHBoxLayout;
    presentRow->addWidget(PresentTargetEdit, 1);
    presentRow->addWidget(PresentFileButton);
    presentRow->addWidget(PresentFolderButton);
    NotExistRadioButton = new QRadioButton(QStringLiteral("file/folder doesn't exist"), p);
    NotExistRadioButton->setObjectName(QStringLiteral("NotExistRadioButton"));
    // Not-exist is checked by default; loadRecord sets both radio buttons explicitly from
    // AlertIfExists.
    NotExistRadioButton->setChecked(true);
    ExistRadioButton = new QRadioButton(QStringLiteral("file/folder exist"), p);
    ExistRadioButton->setObjectName(QStringLiteral("ExistRadioButton"));
    auto *alertWhen = new QVBoxLayout;
    alertWhen->addWidget(NotExistRadioButton);
    alertWhen->addWidget(ExistRadioButton);
    form->addRow(QStringLiteral("File/Filder"), presentRow);
    form->addRow(QStringLiteral("Alert when"), alertWhen);

    // Compare Files
    p = makePanel(okCompareFiles, QStringLiteral("Compare Files Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    FirstFileEdit = new QLineEdit(p);
    FirstFileEdit->setObjectName(QStringLiteral("FirstFileEdit"));
    FirstFileEdit->setToolTip(QStringLiteral("Path of the first file"));
    FirstFileButton = makeFileButton(FirstFileEdit);
    FirstFileButton->setObjectName(QStringLiteral("FirstFileButton"));
    // These two buttons drop the file icon set by makeFileButton and show only "...".
    FirstFileButton->setIcon(QIcon());
    FirstFileButton->setText(QStringLiteral("..."));
    SecondFileEdit = new QLineEdit(p);
    SecondFileEdit->setObjectName(QStringLiteral("SecondFileEdit"));
    SecondFileEdit->setToolTip(QStringLiteral("Path of the second file"));
    SecondFileButton = makeFileButton(SecondFileEdit);
    SecondFileButton->setObjectName(QStringLiteral("SecondFileButton"));
    SecondFileButton->setIcon(QIcon());
    SecondFileButton->setText(QStringLiteral("..."));
    auto *firstRow = new QHBoxLayout;
    firstRow->addWidget(FirstFileEdit, 1);
    firstRow->addWidget(FirstFileButton);
    auto *secondRow = new QHBoxLayout;
    secondRow->addWidget(SecondFileEdit, 1);
    secondRow->addWidget(SecondFileButton);
    AlertWhenComboBox = new QComboBox(p);
    AlertWhenComboBox->setObjectName(QStringLiteral("AlertWhenComboBox"));
    // The list position is what gets stored: storeParams saves the current index as AlertWhen, so
    // reordering these entries changes the meaning of stored objects.
    AlertWhenComboBox->addItems({QStringLiteral("Files are different"), QStringLiteral("Files are identical"),
                                 QStringLiteral("1st file equals 2nd file"), QStringLiteral("1st file less 2nd file"),
                                 QStringLiteral("1st file greater 2nd file")});
    AlertWhenComboBox->setToolTip(QStringLiteral("When the two files give an alert"));
    form->addRow(QStringLiteral("1st File"), firstRow);
    form->addRow(QStringLiteral("2nd file "), secondRow);
    form->addRow(QStringLiteral("Alert when"), AlertWhenComboBox);

    // Database Connect
    p = makePanel(okDatabase, QStringLiteral("Database present"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    ConnectionEdit = new QLineEdit(p);
    ConnectionEdit->setObjectName(QStringLiteral("ConnectionEdit"));
    ConnectionEdit->setToolTip(QStringLiteral("Connection string: key=value pairs separated by \";\""));
    SelectDatabaseButton = new QPushButton(QStringLiteral("Select database"), p);
    SelectDatabaseButton->setObjectName(QStringLiteral("SelectDatabaseButton"));
    SelectDatabaseButton->setToolTip(QStringLiteral("Compose the connection string"));
    // Not an auto-default button, so Return in the connection box does not open the editor.
    SelectDatabaseButton->setAutoDefault(false);
    // The editor works on a copy of the box text; the box changes only when the editor confirms.
    connect(SelectDatabaseButton, &QPushButton::clicked, this, &TObjectParamsForm::selectDatabase);
    auto *dbButtonRow = new QHBoxLayout;
    dbButtonRow->addWidget(SelectDatabaseButton);
    dbButtonRow->addStretch();
    form->addRow(QStringLiteral("Connection to database"), ConnectionEdit);
    form->addRow(QString(), dbButtonRow);

    // DNS Record
    p = makePanel(okDnsRecord, QStringLiteral("DNS Record Options"));
    form = static_cast<QFormLayout *>(p->layout()->itemAt(1)->layout());
    DnsNameEdit = new QLineEdit(p);
    DnsNameEdit->setObjectName(QStringLiteral("DnsNameEdit"));
    DnsNameEdit->setToolTip(QStringLiteral("The name to look up, e.g. www.example.com"));
    DnsTypeComboBox = new QComboBox(p);
    DnsTypeComboBox->setObjectName(QStringLiteral("DnsTypeComboBox"));
    // The stored type is the item text itself, so the texts must match the strings that DnsChecks
    // uses.
    DnsTypeComboBox->addItems(DnsTypes);
    DnsTypeComboBox->setToolTip(QStringLiteral("The type of record asked for"));
    DnsExpectedEdit = new QLineEdit(p);
    DnsExpectedEdit->setObjectName(QStringLiteral("DnsExpectedEdit"));
    DnsExpectedEdit->setPlaceholderText(QStringLiteral("any answer"));
    DnsExpectedEdit->setToolTip(QStringLiteral("The test passes when one answer equals this value"));
    DnsServerEdit = new QLineEdit(p);
    DnsServerEdit->setObjectName(QStringLiteral("DnsServerEdit"));
    DnsServerEdit->setPlaceholderText(QStringLiteral("the system's resolver"));
    DnsServerEdit->setToolTip(QStringLiteral("An address or name, with a port if not 53: 127.0.0.1:5353, [::1]:53"));
    form->addRow(QStringLiteral("Name"), DnsNameEdit);
    form->addRow(QStringLiteral("Record type"), DnsTypeComboBox);
    form->addRow(QStringLiteral("Expected value"), DnsExpectedEdit);
    form->addRow(QStringLiteral("Server"), DnsServerEdit);

    // All panels share one place, as large as the largest of them (the
    // drive list filled, so that its width counts).
    refreshDrives();
    // Every panel sits in the same grid cell (0, 0), stacked on top of one another; only one is
    // visible at a time.
    auto *panelArea = new QWidget(this);
    auto *panelGrid = new QGridLayout(panelArea);
    panelGrid->setContentsMargins(0, 0, 0, 0);
    QSize largest;
    // Takes the largest size hint among all panels, so the dialog keeps the same size whichever
    // panel is shown.
    for (qint32 kind = okPing; kind <= Records::LastKind; ++kind) {
        m_panels[kind]->setParent(panelArea);
        panelGrid->addWidget(m_panels[kind], 0, 0);
        largest = largest.expandedTo(m_panels[kind]->sizeHint());
    }
    // The panel area is at least 440 pixels wide even when every panel is narrower.
    panelArea->setMinimumSize(largest.expandedTo(QSize(440, 0)));
    // None is visible until showPanel picks one.
    hidePanels();

    // Common controls.
    auto *time = new QGroupBox(QStringLiteral("Time Options"), this);
    // Minutes up to 9999 (about a week): an hourly or daily test.
    IntervalMinEdit = new NumberBox(0, 9999, 5, QStringLiteral("The minutes of \"Test every\""), time);
    IntervalMinEdit->setObjectName(QStringLiteral("IntervalMinEdit"));
    IntervalSecEdit = new NumberBox(0, 59, 0, QStringLiteral("The seconds of \"Test every\""), time);
    IntervalSecEdit->setObjectName(QStringLiteral("IntervalSecEdit"));
    AlertAfterLabel = new QLabel(QStringLiteral("Alert after"), time);
    // Any int is accepted here; the tooltip reads 0 and 1 the same way.
    AlertAfterEdit = makeNumberBox(INT_MIN, INT_MAX, 1);
    AlertAfterEdit->setObjectName(QStringLiteral("AlertAfterEdit"));
    BadAttemptsLabel = new QLabel(QStringLiteral("bad attempts"), time);
    AlertAfterLabel->setBuddy(AlertAfterEdit);
    AlertAfterEdit->setFixedWidth(60);
    AlertAfterEdit->setToolTip(QStringLiteral("Failed tests in a row before the object alerts, when the program "
                                              "option for it is on; 0 or 1 alerts at the first failure"));
    auto *timeRow = new QHBoxLayout(time);
    timeRow->addWidget(new QLabel(QStringLiteral("Test every"), time));
    timeRow->addWidget(IntervalMinEdit);
    timeRow->addWidget(new QLabel(QStringLiteral("min"), time));
    timeRow->addWidget(IntervalSecEdit);
    timeRow->addWidget(new QLabel(QStringLiteral("sec"), time));
    timeRow->addSpacing(12);
    timeRow->addWidget(AlertAfterLabel);
    timeRow->addWidget(AlertAfterEdit);
    timeRow->addWidget(BadAttemptsLabel);
    timeRow->addStretch();

    CommentEdit = new QLineEdit(this);
    CommentEdit->setObjectName(QStringLiteral("CommentEdit"));
    CommentEdit->setMaxLength(255);
    CommentEdit->setToolTip(QStringLiteral("Free comment; the %COMMENT% of the alert mail"));
    AlertProfileButton = new QPushButton(QStringLiteral("Alert Profile"), this);
    AlertProfileButton->setObjectName(QStringLiteral("AlertProfileButton"));
    AlertProfileButton->setToolTip(QStringLiteral("Choose the alert profile: the one selected in its list is used"));
    AlertProfileButton->setAutoDefault(false);
    ScheduleButton = new QPushButton(QStringLiteral("Schedule"), this);
    ScheduleButton->setObjectName(QStringLiteral("ScheduleButton"));
    ScheduleButton->setToolTip(QStringLiteral("Choose the schedule: the one selected in its list is used"));
    ScheduleButton->setAutoDefault(false);
    // With no profile picker set, the button opens nothing, but the label refresh connected below
    // still runs.
    connect(AlertProfileButton, &QPushButton::clicked, this, [this] {
        if (m_profiles)
            m_profiles->exec();
    });
    connect(ScheduleButton, &QPushButton::clicked, this, [this] {
        if (m_schedules)
            m_schedules->exec();
    });
    StatusCheckBox = new QCheckBox(QStringLiteral("Enabled"), this);
    StatusCheckBox->setObjectName(QStringLiteral("StatusCheckBox"));
    StatusCheckBox->setToolTip(QStringLiteral("Whether the object is tested on its interval"));
    StatusCheckBox->setChecked(true);
    // Fires only when the state changes; setEnabledFlag sets the text itself for the case where it
    // does not.
    connect(StatusCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
        StatusCheckBox->setText(checked ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    });
    AlertProfileNameLabel = new QLabel(this);
    AlertProfileNameLabel->setObjectName(QStringLiteral("AlertProfileNameLabel"));
    ScheduleNameLabel = new QLabel(this);
    ScheduleNameLabel->setObjectName(QStringLiteral("ScheduleNameLabel"));
    // Plain text, so a profile or schedule name is never read as rich text.
    for (QLabel *l : {AlertProfileNameLabel, ScheduleNameLabel})
        l->setTextFormat(Qt::PlainText);
    // Connected after the exec handlers, so it runs once the modal picker has closed and shows
    // whatever is now selected there.
    connect(AlertProfileButton, &QPushButton::clicked, this, &TObjectParamsForm::refreshAttachedNames);
    connect(ScheduleButton, &QPushButton::clicked, this, &TObjectParamsForm::refreshAttachedNames);

    // Shown only while both interval boxes are 0; see updateIntervalWarning.
    IntervalWarningLabel = new QLabel(
        QStringLiteral("0:0 means never tested by the timer: the object is tested only when it is added, "
                       "edited or refreshed."),
        this);
    IntervalWarningLabel->setObjectName(QStringLiteral("IntervalWarningLabel"));
    IntervalWarningLabel->setWordWrap(true);
    {
        // Only the text colour of this label changes; the rest of its palette stays as it was.
        QPalette warn = IntervalWarningLabel->palette();
        warn.setColor(QPalette::WindowText, QColor(0xa0, 0x40, 0x00));
        IntervalWarningLabel->setPalette(warn);
    }
    // Both parts of the interval feed the same check, so changing either one updates the warning.
    connect(IntervalMinEdit, &QSpinBox::valueChanged, this, &TObjectParamsForm::updateIntervalWarning);
    connect(IntervalSecEdit, &QSpinBox::valueChanged, this, &TObjectParamsForm::updateIntervalWarning);

    auto *commentRow = new QHBoxLayout;
    commentRow->addWidget(new QLabel(QStringLiteral("Comment"), this));
    commentRow->addWidget(CommentEdit, 1);
    auto *editorsRow = new QHBoxLayout;
    editorsRow->addWidget(AlertProfileButton);
    editorsRow->addWidget(ScheduleButton);
    editorsRow->addStretch();
    editorsRow->addWidget(StatusCheckBox);
    auto *namesRow = new QHBoxLayout;
    namesRow->addWidget(AlertProfileNameLabel);
    namesRow->addSpacing(16);
    namesRow->addWidget(ScheduleNameLabel);
    namesRow->addStretch();

    // Only the OK and Cancel buttons and their row are used from the result.
    const OkCancelButtons buttons = makeOkCancelButtons(this, ReturnOnCancel::PressesOk);
    OKButton = buttons.ok;
    CancelButton = buttons.cancel;

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *main = new QVBoxLayout(this);
    main->addWidget(panelArea);
    main->addWidget(line);
    main->addWidget(time);
    main->addWidget(IntervalWarningLabel);
    main->addLayout(commentRow);
    main->addLayout(editorsRow);
    main->addLayout(namesRow);
    main->addLayout(buttons.row);
    // Not resizable: the dialog keeps the size its contents ask for.
    main->setSizeConstraint(QLayout::SetFixedSize);
    // With a fixed-size layout, the wrapped warning is held to the panels' width so that showing
    // it does not widen the dialog.
    IntervalWarningLabel->setMaximumWidth(panelArea->minimumWidth());
    // Sets the warning and the attached names once for the starting values, before any record is
    // loaded.
    updateIntervalWarning();
    refreshAttachedNames();
    HelpKey::install(this);
}

// Setting the checked state from code emits toggled only on a change, which calls this again with
// the same value; the second call changes nothing, so there is no loop.
void TObjectParamsForm::setAdvancedShown(bool shown)
{
    AdvancedButton->setChecked(shown);
    AdvancedButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    AdvancedBox->setVisible(shown);
}

void TObjectParamsForm::updateIntervalWarning()
{
    // Example: 0 min 0 s shows the warning; 0 min 1 s or 5 min 0 s hides it.
    IntervalWarningLabel->setVisible(IntervalMinEdit->value() == 0 && IntervalSecEdit->value() == 0);
}

// The text is set here as well because toggled, and with it the text handler, does not fire when
// the state is already the same.
void TObjectParamsForm::setEnabledFlag(bool enabled)
{
    StatusCheckBox->setChecked(enabled);
    StatusCheckBox->setText(enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
}

// The object's own names, used for the labels whenever the pickers have nothing selected; the Add
// command passes two empty texts.
void TObjectParamsForm::setAttachedNames(const QString &profile, const QString &schedule)
{
    m_keptProfile = profile;
    m_keptSchedule = schedule;
    refreshAttachedNames();
}

void TObjectParamsForm::refreshAttachedNames()
{
    // Example: the picker has no selection and the kept name is "Night", so "Night" is shown; with
    // neither a selection nor a kept name, "none" is shown.
    auto shown = [](ObjectNamePicker *picker, const QString &kept) {
        const QString selected = picker ? picker->selectedName() : QString();
        const QString name = selected.isEmpty() ? kept : selected;
        return name.isEmpty() ? QStringLiteral("none") : name;
    };
    AlertProfileNameLabel->setText(QStringLiteral("Alert profile: ") + shown(m_profiles, m_keptProfile));
    ScheduleNameLabel->setText(QStringLiteral("Schedule: ") + shown(m_schedules, m_keptSchedule));
}

// Refreshes the labels and the warning on every show, since the pickers and the interval may have
// changed since the last one.
void TObjectParamsForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    refreshAttachedNames();
    updateIntervalWarning();
    // Only a show started by the program moves focus, and only once; the pointer is then cleared
    // so a later show (a window restored, for example) keeps the user's focus.
    if (m_focusOnShow && !e->spontaneous()) {
        m_focusOnShow->setFocus(Qt::OtherFocusReason);
        m_focusOnShow = nullptr;
    }
}

void TObjectParamsForm::focusTargetOnShow(qint32 kind)
{
    // A kind with no target box leaves nothing to focus.
    m_focusOnShow = targetBox(kind);
}

// Each kind's main field, the one that names what is tested; for compare files it is the first
// file.
QLineEdit *TObjectParamsForm::targetBox(qint32 kind) const
{
    switch (kind) {
    case okPing:
        return PingHostEdit;
    case okTcpConnect:
        return TcpHostEdit;
    case okUrl:
        return UrlEdit;
    case okDiskSpace:
        return DiskEdit;
    case okFolderSize:
        return SizeTargetEdit;
    case okFilePresent:
        return PresentTargetEdit;
    case okCompareFiles:
        return FirstFileEdit;
    case okDatabase:
        return ConnectionEdit;
    case okDnsRecord:
        return DnsNameEdit;
    default:
        return nullptr;
    }
}

// Chooses the message for the kind first; a kind not in the list needs no target and passes.
bool TObjectParamsForm::validateTarget(qint32 kind)
{
    QLineEdit *box = targetBox(kind);
    QString text;
    switch (kind) {
    case okPing:
    case okTcpConnect:
        text = QStringLiteral("Enter the host name or IP address to test.");
        break;
    case okUrl:
        text = QStringLiteral("Enter the address of the page to request.");
        break;
    case okDiskSpace:
        text = QStringLiteral("Enter the mount point or a folder of the volume to test.");
        break;
    case okFolderSize:
    case okFilePresent:
        text = QStringLiteral("Enter the file or folder to test.");
        break;
    case okCompareFiles:
        text = QStringLiteral("Enter the first file to compare.");
        break;
    case okDatabase:
        text = QStringLiteral("Enter the connection string of the database.");
        break;
    case okDnsRecord:
        text = QStringLiteral("Enter the name to look up.");
        break;
    default:
        return true;
    }
    // For compare files with the first file filled and the second empty, the second box is the one
    // refused. Example: "a.txt" and "" gives the message about the second file and focus there.
    if (kind == okCompareFiles && box && !box->text().trimmed().isEmpty() && SecondFileEdit->text().trimmed().isEmpty()) {
        box = SecondFileEdit;
        text = QStringLiteral("Enter the second file to compare.");
    } else if (!box || !box->text().trimmed().isEmpty()) {
        // A filled target passes. A missing box only happens for kinds that have already returned
        // above.
        return true;
    }
    // Only blank targets reach this point; the dialog stays open with the cursor in the empty box.
    m_prompt.message(QStringLiteral("Error"), text);
    box->setFocus();
    return false;
}

TObjectParamsForm::~TObjectParamsForm() = default;

// Heading first, form second: the constructor finds the form as item 1 of this layout. Kind must
// be 1 to LastKind, since it indexes PanelNames and m_panels.
QFrame *TObjectParamsForm::makePanel(qint32 kind, const QString &heading)
{
    auto *panel = new QFrame(this);
    // The object name is how panel() finds this frame again.
    panel->setObjectName(QLatin1String(PanelNames[kind]));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(panel);
    auto *title = new QLabel(heading, panel);
    title->setObjectName(QLatin1String(PanelNames[kind]) + QStringLiteral("Heading"));
    QFont f = title->font();
    f.setBold(true);
    // The heading is bold and 15 % larger than the dialog font.
    f.setPointSizeF(f.pointSizeF() * 1.15);
    title->setFont(f);
    layout->addWidget(title);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addLayout(form);
    layout->addStretch();
    // Kept by kind so hidePanels and shownKind can walk every panel without looking them up by
    // name.
    m_panels[kind] = panel;
    return panel;
}

QSpinBox *TObjectParamsForm::makeNumberBox(int min, int max, int value)
{
    auto *box = new QSpinBox(this);
    box->setRange(min, max);
    box->setValue(value);
    // Example: if "-2147483648" measures 100 pixels, the width is 50 + 60 = 110; anything under 90
    // is raised to 90.
    box->setFixedWidth(qMax(box->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) / 2 + 60, 90));
    return box;
}

// The prompt opens at the path already in the box; a cancelled prompt gives an empty name and
// leaves the box unchanged.
QToolButton *TObjectParamsForm::makeFileButton(QLineEdit *target)
{
    auto *button = new QToolButton(this);
    button->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    button->setText(QStringLiteral("..."));
    button->setToolTip(QStringLiteral("Select file"));
    connect(button, &QToolButton::clicked, this, [this, target] {
        const QString file = m_prompt.openFileName(AllFilesFilter, QString(), target->text());
        if (!file.isEmpty())
            target->setText(QDir::toNativeSeparators(file));
    });
    return button;
}

// A folder browser set on the form is used in place of the standard dialog; either way an empty
// answer changes nothing.
QToolButton *TObjectParamsForm::makeFolderButton(QLineEdit *target)
{
    auto *button = new QToolButton(this);
    button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    button->setText(QStringLiteral("..."));
    button->setToolTip(QStringLiteral("SelectFolder"));
    connect(button, &QToolButton::clicked, this, [this, target] {
        const QString title = QStringLiteral("Select Directory");
        const QString folder = m_folderBrowser ? m_folderBrowser(title, target->text())
                                               : QFileDialog::getExistingDirectory(this, title, target->text());
        if (!folder.isEmpty())
            target->setText(QDir::toNativeSeparators(folder));
    });
    return button;
}

// Unknown kinds get an empty name, and so never reach PanelNames.
QString TObjectParamsForm::panelName(qint32 kind)
{
    return Records::isKnownKind(kind) ? QLatin1String(PanelNames[kind]) : QString();
}

// Looked up by object name among the dialog's children; the names in PanelNames are all different,
// so one frame matches.
QFrame *TObjectParamsForm::panel(qint32 kind) const
{
    if (!Records::isKnownKind(kind))
        return nullptr;
    return findChild<QFrame *>(panelName(kind));
}

// Needs every kind's panel to exist; the constructor builds all of them before the first call.
void TObjectParamsForm::hidePanels()
{
    for (qint32 kind = okPing; kind <= Records::LastKind; ++kind)
        m_panels[kind]->hide();
}

// Hides all panels first, so that at most one is ever visible; an unknown kind leaves none shown.
void TObjectParamsForm::showPanel(qint32 kind)
{
    hidePanels();
    // Before the disk panel is shown, the volume list is read again so that it holds what is
    // mounted now.
    if (QFrame *p = panel(kind)) {
        if (kind == okDiskSpace)
            refreshDrives();
        p->show();
    }
}

// isHidden reflects the panel's own hidden flag, not the dialog's visibility, so this works before
// the dialog is shown and after it closes. It returns 0 when no panel has been shown.
qint32 TObjectParamsForm::shownKind() const
{
    for (qint32 kind = okPing; kind <= Records::LastKind; ++kind)
        if (!m_panels[kind]->isHidden())
            return kind;
    return 0;
}

// The Edit command uses these titles; the Add command builds its own from the wizard caption.
QString TObjectParamsForm::editCaption(qint32 kind)
{
    switch (kind) {
    case okPing:
        return QStringLiteral("Ping Options");
    case okTcpConnect:
        return QStringLiteral("TCP Connect Options");
    case okUrl:
        return QStringLiteral("URL Options");
    case okDiskSpace:
        return QStringLiteral("Disk Space Options");
    case okFolderSize:
        return QStringLiteral("File/Folder Size Options");
    case okFilePresent:
        return QStringLiteral("File/Folder Present Options");
    case okCompareFiles:
        return QStringLiteral("Compare Files Options");
    case okDatabase:
        return QStringLiteral("Database Options");
    case okDnsRecord:
        return QStringLiteral("DNS Record Options");
    default:
        return QString();
    }
}

// The box text is read before the list is rebuilt, so the matching volume can be selected again
// afterwards.
void TObjectParamsForm::refreshDrives()
{
    const QString current = DiskEdit->text();
    DriveComboBox->clear();
    QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    // Sorted by root path, so the list does not depend on the order the system reports volumes in.
    std::sort(volumes.begin(), volumes.end(),
              [](const QStorageInfo &a, const QStorageInfo &b) { return a.rootPath() < b.rootPath(); });
    // Each kept volume adds an item whose text and data are its root path, with a tooltip that
    // adds its file system type.
    for (const QStorageInfo &v : volumes) {
        // A file mounted on its own (a container's /etc/hosts) is no volume.
        if (!v.isValid() || !v.isReady() || !QFileInfo(v.rootPath()).isDir())
            continue;
        // The root path is stored as item data too, which the activated handler and the findData
        // below both read.
        DriveComboBox->addItem(v.rootPath(), v.rootPath());
        DriveComboBox->setItemData(DriveComboBox->count() - 1,
                                   QStringLiteral("%1 (%2)").arg(v.rootPath(), QString::fromUtf8(v.fileSystemType())),
                                   Qt::ToolTipRole);
    }
    // Show the volume that holds the box's path, when there is one.
    int index = -1;
    // Only an absolute path is looked up. Example: "/home/u" on a volume mounted at "/home"
    // selects "/home"; a relative path or an empty box selects nothing.
    if (!current.isEmpty() && QDir::isAbsolutePath(current))
        index = DriveComboBox->findData(QStorageInfo(current).rootPath());
    // -1 clears the selection, so the box shows no volume for a path that lies on none of the
    // listed ones.
    DriveComboBox->setCurrentIndex(index);
}

// Returns the raw text, untrimmed; storeParams cuts it to 255 and the DNS branch trims it.
QString TObjectParamsForm::targetText(qint32 kind) const
{
    switch (kind) {
    case okPing:
        return PingHostEdit->text();
    case okTcpConnect:
        return TcpHostEdit->text();
    case okUrl:
        return UrlEdit->text();
    case okDiskSpace:
        return DiskEdit->text();
    case okFolderSize:
        return SizeTargetEdit->text();
    case okFilePresent:
        return PresentTargetEdit->text();
    case okCompareFiles:
        return FirstFileEdit->text();
    case okDatabase:
        return ConnectionEdit->text();
    case okDnsRecord:
        return DnsNameEdit->text();
    default:
        return QString();
    }
}

// Only the two size kinds have a megabyte box; every other kind has nothing to parse.
QLineEdit *TObjectParamsForm::megabyteBox(qint32 kind) const
{
    if (kind == okDiskSpace)
        return MinFreeEdit;
    if (kind == okFolderSize)
        return MaxSizeEdit;
    return nullptr;
}

// On failure, value is left unchanged and false is returned.
bool TObjectParamsForm::parseMegabytes(const QString &text, double &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The system locale is tried first, then the C locale with its dot decimal, so both forms are
    // read.
    double v = QLocale::system().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    // Text such as "inf" or "nan" can parse but is refused here, so a stored limit is always a
    // finite number.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Kinds without a megabyte box always pass. The Add and Edit commands call this again before
// storing.
bool TObjectParamsForm::validateNumbers(qint32 kind)
{
    QLineEdit *box = megabyteBox(kind);
    double value = 0;
    // The parsed value is thrown away; only whether the text parses matters here.
    if (!box || parseMegabytes(box->text(), value))
        return true;
    m_prompt.message(QStringLiteral("Error"),
                     QStringLiteral("'%1' is not a valid floating point value").arg(box->text()));
    box->setFocus();
    box->selectAll();
    return false;
}

// Starts a new object from the kind's fresh record, resetting the common fields as well; an
// unknown kind leaves the dialog as it is.
void TObjectParamsForm::loadDefaults(qint32 kind)
{
    if (Records::isKnownKind(kind))
        loadRecord(Records::newRecord(kind));
}

// Fills only the fields of the record's own kind and the common ones; the other panels keep
// whatever they last held.
void TObjectParamsForm::loadRecord(const ObserverRecord &rec)
{
    // Each branch takes the record's parameters as one type; the first branch that gets a non-null
    // pointer fills its panel.
    if (const auto *p = rec.params<PingParams>()) {
        PingHostEdit->setText(p->Target);
        PacketSizeEdit->setValue(p->PacketSize);
        TimeoutEdit->setValue(p->Timeout);
        TTLEdit->setValue(p->TTL);
        // The ping checks come from ExtraSettings, not from the parameters.
        const PingChecks checks = PingChecks::fromMap(rec.ExtraSettings);
        EchoesEdit->setValue(checks.echoes);
        AllowedLossEdit->setValue(checks.allowedLossPercent);
    } else if (const auto *p = rec.params<TcpConnectParams>()) {
        TcpHostEdit->setText(p->Target);
        PortEdit->setValue(p->Port);
    } else if (const auto *p = rec.params<UrlParams>()) {
        UrlEdit->setText(p->Target);
        ProxyServerEdit->setText(p->ProxyServer);
        ProxyPortEdit->setValue(p->ProxyPort);
        // A list that does not parse (from a file) is shown as stored, and
        // refused only when the dialog is confirmed.
        const UrlChecks checks = UrlChecks::fromMap(rec.ExtraSettings);
        // Example: a stored "200-299" that parses is shown in its normalised form; a stored value
        // that does not parse comes back empty and is shown as the raw text.
        StatusCodesEdit->setText(checks.status.isEmpty() ? rec.ExtraSettings.value(UrlChecks::StatusKey)
                                                         : checks.status.toString());
        KeywordEdit->setText(checks.keyword);
        KeywordModeBox->setCurrentIndex(checks.keywordAbsent ? 1 : 0);
        // A day count of 0 means the check is off: the box is then unchecked and shows 14 ready
        // for use. The slower check below works the same way, with 1000.
        CertDaysCheckBox->setChecked(checks.certDays > 0);
        CertDaysEdit->setValue(checks.certDays > 0 ? checks.certDays : 14);
        SlowerCheckBox->setChecked(checks.slowerMs > 0);
        SlowerEdit->setValue(checks.slowerMs > 0 ? checks.slowerMs : 1000);
        // An object with checks shows them; one without folds them away.
        setAdvancedShown(!checks.isEmpty() || !StatusCodesEdit->text().isEmpty());
    } else if (rec.Kind == okDnsRecord) {
        const DnsChecks checks = DnsChecks::fromMap(rec.ExtraSettings);
        DnsNameEdit->setText(rec.target());
        // A type that is not in the list gives -1, an empty selection; the stored text is kept in
        // m_dnsTypeKept and written back by storeParams.
        const int type = DnsTypes.indexOf(checks.type);
        DnsTypeComboBox->setCurrentIndex(type);
        m_dnsTypeKept = checks.type;
        DnsExpectedEdit->setText(checks.expected);
        DnsServerEdit->setText(checks.server);
    } else if (const auto *p = rec.params<DiskSpaceParams>()) {
        DiskEdit->setText(p->Target);
        MinFreeEdit->setText(Formats::generalNumber(p->MinFreeMb));
        // Run after the path is set, so the volume holding the object's path is selected.
        refreshDrives();
    } else if (const auto *p = rec.params<FolderSizeParams>()) {
        SizeTargetEdit->setText(p->Target);
        MaxSizeEdit->setText(Formats::generalNumber(p->MaxSizeMb));
        SubFoldersCheckBox->setChecked(p->IncludeSubfolders);
    } else if (const auto *p = rec.params<FilePresentParams>()) {
        PresentTargetEdit->setText(p->Target);
        ExistRadioButton->setChecked(p->AlertIfExists);
        NotExistRadioButton->setChecked(!p->AlertIfExists);
    } else if (const auto *p = rec.params<CompareFilesParams>()) {
        FirstFileEdit->setText(p->Target);
        SecondFileEdit->setText(p->SecondFile);
        // A condition the list does not hold (from a file) shows no entry
        // and is stored back unchanged.
        m_alertWhenKept = p->AlertWhen;
        // Example: an AlertWhen of 7, with five entries, shows no entry; storeParams writes 7 back
        // while nothing is chosen.
        AlertWhenComboBox->setCurrentIndex(p->AlertWhen >= 0 && p->AlertWhen < AlertWhenComboBox->count() ? p->AlertWhen
                                                                                                          : -1);
    } else if (const auto *p = rec.params<DatabaseParams>()) {
        ConnectionEdit->setText(p->Target);
        // A long connection string is shown from its start.
        ConnectionEdit->setCursorPosition(0);
    }
    // The common fields are filled for every record, whatever its kind.
    IntervalMinEdit->setValue(rec.IntervalMin);
    IntervalSecEdit->setValue(rec.IntervalSec);
    AlertAfterEdit->setValue(rec.AlertAfter);
    CommentEdit->setText(rec.Comment);
    // Sets the text as well, since the box may already hold the same state.
    setEnabledFlag(rec.Enabled);
}

// Writes the fields of the record's own kind into rec. It returns false for a status list or a
// megabyte text that does not parse, and for a kind it does not know; each of these returns before
// that kind's fields are written.
bool TObjectParamsForm::storeParams(ObserverRecord &rec) const
{
    // Every target is cut to 255 before it is stored; the DNS name is also trimmed.
    const QString target = cut255(targetText(rec.Kind));
    if (auto *p = rec.params<PingParams>()) {
        p->Target = target;
        p->PacketSize = PacketSizeEdit->value();
        p->Timeout = TimeoutEdit->value();
        p->TTL = TTLEdit->value();
        PingChecks checks;
        checks.echoes = EchoesEdit->value();
        checks.allowedLossPercent = AllowedLossEdit->value();
        replaceSettings(rec.ExtraSettings, pingKeys(), checks.toMap());
    } else if (auto *p = rec.params<TcpConnectParams>()) {
        p->Target = target;
        p->Port = PortEdit->value();
    } else if (auto *p = rec.params<UrlParams>()) {
        UrlChecks checks;
        // A list that does not parse stops here, before any URL field is changed.
        if (!StatusCodes::parse(StatusCodesEdit->text(), &checks.status))
            return false;
        p->Target = target;
        p->ProxyServer = cut255(ProxyServerEdit->text());
        p->ProxyPort = ProxyPortEdit->value();
        checks.keyword = KeywordEdit->text();
        // A "must not appear" without a keyword is stored as not set.
        checks.keywordAbsent = !checks.keyword.isEmpty() && KeywordModeBox->currentIndex() == 1;
        // An unchecked check is stored as 0, which loadRecord reads back as off.
        checks.certDays = CertDaysCheckBox->isChecked() ? CertDaysEdit->value() : 0;
        checks.slowerMs = SlowerCheckBox->isChecked() ? SlowerEdit->value() : 0;
        replaceSettings(rec.ExtraSettings, urlKeys(), checks.toMap());
    } else if (rec.Kind == okDnsRecord) {
        DnsChecks checks;
        checks.name = target.trimmed();
        // With no type selected, the type kept from loadRecord goes back unchanged.
        checks.type = DnsTypeComboBox->currentIndex() >= 0 ? DnsTypeComboBox->currentText() : m_dnsTypeKept;
        checks.expected = DnsExpectedEdit->text().trimmed();
        checks.server = DnsServerEdit->text().trimmed();
        replaceSettings(rec.ExtraSettings, dnsKeys(), checks.toMap());
    } else if (auto *p = rec.params<DiskSpaceParams>()) {
        double mb = 0;
        // The disk and folder branches parse the text again here, so a record gets a limit only
        // from text that parses.
        if (!parseMegabytes(MinFreeEdit->text(), mb))
            return false;
        p->Target = target;
        p->MinFreeMb = mb;
    } else if (auto *p = rec.params<FolderSizeParams>()) {
        double mb = 0;
        if (!parseMegabytes(MaxSizeEdit->text(), mb))
            return false;
        p->Target = target;
        p->MaxSizeMb = mb;
        p->IncludeSubfolders = SubFoldersCheckBox->isChecked();
    } else if (auto *p = rec.params<FilePresentParams>()) {
        p->Target = target;
        p->AlertIfExists = ExistRadioButton->isChecked();
    } else if (auto *p = rec.params<CompareFilesParams>()) {
        p->Target = target;
        p->SecondFile = cut255(SecondFileEdit->text());
        const int index = AlertWhenComboBox->currentIndex();
        // An alert condition chosen in the list wins; otherwise the kept value is stored back.
        p->AlertWhen = index >= 0 ? index : m_alertWhenKept;
    } else if (auto *p = rec.params<DatabaseParams>()) {
        p->Target = target;
    } else {
        // A kind with no branch stores nothing.
        return false;
    }
    return true;
}

// Called after a successful storeParams; it never fails, and the comment is cut to 255.
void TObjectParamsForm::storeCommon(ObserverRecord &rec) const
{
    rec.IntervalMin = IntervalMinEdit->value();
    rec.IntervalSec = IntervalSecEdit->value();
    rec.AlertAfter = AlertAfterEdit->value();
    rec.Comment = cut255(CommentEdit->text());
    rec.Enabled = StatusCheckBox->isChecked();
}

// Runs the checks in a fixed order and stops at the first failure, keeping the dialog open; the
// kind is the one whose panel is shown.
void TObjectParamsForm::accept()
{
    // A megabyte box without a number keeps the dialog open: nothing is
    // created or changed until it holds one or the dialog is cancelled.
    const qint32 kind = shownKind();
    // The megabyte check comes first, so an unreadable size is reported before an empty target.
    if (!validateNumbers(kind))
        return;
    // An object without a target could only ever fail.
    if (!validateTarget(kind))
        return;
    // The number ranges come next; the URL and DNS server are checked last, since those checks may
    // rewrite the URL or ask the user a question.
    if (!validateRanges(kind))
        return;
    if (kind == okUrl && !validateUrl())
        return;
    if (kind == okDnsRecord && !validateDnsServer())
        return;
    // Reached only when every check for the shown kind has passed.
    QDialog::accept();
}

// Returns false so validators can end with "return refuse(...)". The whole text of a line edit or
// spin box is selected, ready to be typed over.
bool TObjectParamsForm::refuse(QWidget *field, const QString &why)
{
    m_prompt.message(QStringLiteral("Error"), why);
    field->setFocus();
    // Other kinds of widget only receive focus.
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
    else if (auto *box = qobject_cast<QAbstractSpinBox *>(field))
        box->selectAll();
    return false;
}

// Collects the number boxes that count for the kind, then refuses the first one whose value is not
// allowed.
bool TObjectParamsForm::validateRanges(qint32 kind)
{
    QList<NumberBox *> boxes;
    if (kind == okPing)
        boxes << EchoesEdit << AllowedLossEdit;
    else if (kind == okTcpConnect)
        boxes << PortEdit;
    else if (kind == okUrl) {
        boxes << ProxyPortEdit;
        // A check that is off keeps its number out of the test, whatever value it holds.
        if (CertDaysCheckBox->isChecked())
            boxes << CertDaysEdit;
        if (SlowerCheckBox->isChecked())
            boxes << SlowerEdit;
    }
    // The interval boxes are checked for every kind.
    boxes << IntervalMinEdit << IntervalSecEdit;
    for (NumberBox *box : boxes) {
        if (box->isAllowed())
            continue;
        // A box inside the folded area is shown first, so the focus that refuse() sets can land on
        // it.
        if (AdvancedBox->isAncestorOf(box))
            setAdvancedShown(true);
        return refuse(box, box->refusal());
    }
    return true;
}

// Checks the URL only as text: a missing scheme first, then whether the URL parses, then the
// status list.
bool TObjectParamsForm::validateUrl()
{
    // The URL is trimmed before it is tested.
    QString text = UrlEdit->text().trimmed();
    if (!text.contains(QLatin1String("://"))) {
        // "127.0.0.1:8080/" would fail at every test as an invalid URL.
        const QString question =
            QStringLiteral("The URL \"%1\" does not say how to request it. Add \"http://\" in front of it?").arg(text);
        // Any answer other than Yes keeps the dialog open on the URL box, with the text unchanged.
        if (m_prompt.confirm(QStringLiteral("Confirm"), question) != UserPrompt::Yes) {
            UrlEdit->setFocus();
            return false;
        }
        // The prefixed URL is written back into the box, so storeParams stores it with its scheme.
        text = QStringLiteral("http://") + text;
        UrlEdit->setText(text);
    }
    QString why;
    // An empty result from parseUrl counts as a failure, and why holds the reason shown to the
    // user.
    if (HttpClient::parseUrl(text, &why).isEmpty())
        return refuse(UrlEdit, QStringLiteral("The URL \"%1\" cannot be requested: %2.").arg(text, why));
    StatusCodes codes;
    // The same parse that storeParams repeats; it is checked here so that a bad list is reported
    // with its reason.
    if (!StatusCodes::parse(StatusCodesEdit->text(), &codes, &why)) {
        setAdvancedShown(true);
        return refuse(StatusCodesEdit, QStringLiteral("Accepted status codes: %1").arg(why));
    }
    return true;
}

// Only the server box is checked; its text is trimmed first.
bool TObjectParamsForm::validateDnsServer()
{
    const QString server = DnsServerEdit->text().trimmed();
    QString host;
    quint16 port = 0;
    if (server.isEmpty() || DnsRecordProbe::parseServer(server, &host, &port))
        return true;
    return refuse(DnsServerEdit,
                  QStringLiteral("The server \"%1\" is not an address or name with a port from 1 to 65535 "
                                 "(e.g. 127.0.0.1, 127.0.0.1:5353, [::1]:53).")
                      .arg(server));
}

// Every way of closing ends here, OK or Cancel.
void TObjectParamsForm::done(int result)
{
    QDialog::done(result);
    // Panels are hidden after closing, so shownKind gives 0 until the next showPanel.
    hidePanels();
}

// Works only when a port picker has been set; a cancelled pick leaves the port unchanged.
void TObjectParamsForm::selectPort()
{
    if (!m_portPicker)
        return;
    QString port;
    // The chosen port comes back as text and is converted with toInt.
    if (m_portPicker->selectPort(port))
        PortEdit->setValue(port.toInt());
}

// The close function runs before the editor opens; the constructor sets it to
// DatabaseProbe::closeConnection.
void TObjectParamsForm::selectDatabase()
{
    // Skipped when the function has been cleared.
    if (m_closeDatabase)
        m_closeDatabase();
    QString text = ConnectionEdit->text();
    // The editor changes only the local copy; the box is updated only when it confirms.
    if (m_connectionEditor->edit(text)) {
        ConnectionEdit->setText(text);
        // The cursor moves back to the start so the beginning of a long connection string is in
        // view.
        ConnectionEdit->setCursorPosition(0);
    }
}
