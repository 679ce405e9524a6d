/*
 * Builds and edits a database connection string in a dialog, keeping the form fields and the
 * string box in step in both directions. Field edits run compose, which turns the visible fields
 * for the chosen type, plus the kept unknown keys in m_extra, into a string. It stores that string
 * in m_string through showString, and the box shows it masked. Typing in the box goes the other
 * way: readFields parses the string, picks the type and fills the fields, with m_updating set so
 * the field signals do not compose over it. The ODBC lists come from unixODBC's ini files, and the
 * test runs the replaceable m_tester on the unmasked string.
 */
#include "connectionstringeditor.h"

#include "core/records.h"

#include "probes/connectionstring.h"
#include "probes/databaseprobe.h"
#include "widgets/dialogbuttons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// The friendly Provider names this editor writes, by type.
const char *const ProviderNames[] = {"SQLite", "PostgreSQL", "MySQL"};

// True when key, trimmed, equals any entry of names ignoring case; readFields uses it to tell
// which parsed keys a field has already taken.
bool keyIn(const QString &key, const QStringList &names)
{
    for (const QString &n : names)
        if (key.trimmed().compare(n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Section names of an ini file, in file order, without the ones that hold
// unixODBC's own settings.
QStringList iniSections(const QString &path)
{
    QStringList out;
    QFile f(path);
    // A missing or unreadable file gives an empty list, so the combo box starts with no entries.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    // Only a line that is nothing but a bracketed name, with optional spaces, counts: "
    // [PostgreSQL]" gives "PostgreSQL", while "[a] b" or a key line is skipped; the trailing \s*
    // also takes the newline readLine leaves.
    static const QRegularExpression section(QStringLiteral("^\\s*\\[([^\\]]+)\\]\\s*$"));
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine());
        const QRegularExpressionMatch m = section.match(line);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1).trimmed();
        if (name.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("ODBC Data Sources"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("ODBC Drivers"), Qt::CaseInsensitive) == 0)
            continue;
        // A section that repeats in the file is listed once, at its first place.
        if (!out.contains(name))
            out << name;
    }
    return out;
}

// unixODBC's system ini directory: $ODBCSYSINI when set and non-empty, else /etc.
QString odbcSystemDir()
{
    const QString dir = qEnvironmentVariable("ODBCSYSINI");
    return dir.isEmpty() ? QStringLiteral("/etc") : dir;
}

} // namespace

// The driver file is $ODBCINSTINI joined to the system directory, or odbcinst.ini there;
// QDir::filePath returns an absolute ODBCINSTINI unchanged.
QStringList ConnectionStringEditor::odbcDrivers()
{
    QString file = qEnvironmentVariable("ODBCINSTINI");
    if (file.isEmpty())
        file = QStringLiteral("odbcinst.ini");
    return iniSections(QDir(odbcSystemDir()).filePath(file));
}

// User data sources come first, from $ODBCINI taken as a full path or else ~/.odbc.ini; the system
// odbc.ini then adds only names not yet listed, so a DSN in both files appears once, at the user's
// place.
QStringList ConnectionStringEditor::odbcDataSources()
{
    QString user = qEnvironmentVariable("ODBCINI");
    if (user.isEmpty())
        user = QDir::home().filePath(QStringLiteral(".odbc.ini"));
    QStringList out = iniSections(user);
    for (const QString &s : iniSections(QDir(odbcSystemDir()).filePath(QStringLiteral("odbc.ini"))))
        if (!out.contains(s))
            out << s;
    return out;
}

// The default tester opens a real connection through DatabaseProbe; setConnectionTester replaces
// it.
ConnectionStringEditor::ConnectionStringEditor(QWidget *parent)
    : QDialog(parent),
      m_tester([](const QString &text, QString *error) { return DatabaseProbe::openConnection(text, error); })
{
    setObjectName(QStringLiteral("ConnectionStringEditor"));
    setWindowTitle(QStringLiteral("Database Connection"));

    TypeComboBox = new QComboBox(this);
    TypeComboBox->setObjectName(QStringLiteral("TypeComboBox"));
    // The item order must match the Type enum, because currentIndex is used as the Type
    // everywhere; adding the items makes index 0, SQLiteFile, current.
    TypeComboBox->addItems({QStringLiteral("SQLite database file"), QStringLiteral("PostgreSQL server"),
                            QStringLiteral("MySQL server"), QStringLiteral("ODBC driver"),
                            QStringLiteral("ODBC data source (DSN)")});

    DriverComboBox = new QComboBox(this);
    DriverComboBox->setObjectName(QStringLiteral("DriverComboBox"));
    // Editable, so a name missing from the ini files can still be typed; the list only offers what
    // was found.
    DriverComboBox->setEditable(true);
    DriverComboBox->addItems(odbcDrivers());
    DriverComboBox->setToolTip(QStringLiteral("An ODBC driver installed with unixODBC"));
    DataSourceComboBox = new QComboBox(this);
    DataSourceComboBox->setObjectName(QStringLiteral("DataSourceComboBox"));
    DataSourceComboBox->setEditable(true);
    DataSourceComboBox->addItems(odbcDataSources());
    DataSourceComboBox->setToolTip(QStringLiteral("A data source of odbc.ini or ~/.odbc.ini"));

    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    FileEdit->setToolTip(QStringLiteral("The database file; it is never created"));
    FileButton = new QToolButton(this);
    FileButton->setObjectName(QStringLiteral("FileButton"));
    FileButton->setText(QStringLiteral("..."));
    FileButton->setToolTip(QStringLiteral("Select file"));
    connect(FileButton, &QToolButton::clicked, this, [this] {
        const QString file = m_chooseFile
                                 ? m_chooseFile(FileEdit->text())
                                 : QFileDialog::getOpenFileName(this, QStringLiteral("Database file"), FileEdit->text(),
                                                                QStringLiteral("All files (*)"));
        // An empty result, from a cancelled dialog or chooser, leaves the path as it was.
        if (!file.isEmpty())
            FileEdit->setText(file);
    });
    auto *fileRow = new QWidget(this);
    auto *fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->addWidget(FileEdit, 1);
    fileLayout->addWidget(FileButton);

    ServerEdit = new QLineEdit(this);
    ServerEdit->setObjectName(QStringLiteral("ServerEdit"));
    ServerEdit->setToolTip(QStringLiteral("Host name or IP address of the server"));
    PortEdit = new QLineEdit(this);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setPlaceholderText(QStringLiteral("default"));
    // The validator limits typing to 1..65535; accept() checks the port text again before OK.
    PortEdit->setValidator(new QIntValidator(1, 65535, PortEdit));
    PortEdit->setFixedWidth(90);
    DatabaseEdit = new QLineEdit(this);
    DatabaseEdit->setObjectName(QStringLiteral("DatabaseEdit"));
    UserEdit = new QLineEdit(this);
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    ShowPasswordCheckBox = new QCheckBox(QStringLiteral("Show"), this);
    ShowPasswordCheckBox->setObjectName(QStringLiteral("ShowPasswordCheckBox"));
    connect(ShowPasswordCheckBox, &QCheckBox::toggled, this,
            [this](bool show) { PasswordEdit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password); });
    auto *passwordRow = new QWidget(this);
    auto *passwordLayout = new QHBoxLayout(passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addWidget(PasswordEdit, 1);
    passwordLayout->addWidget(ShowPasswordCheckBox);
    TimeoutEdit = new QSpinBox(this);
    TimeoutEdit->setObjectName(QStringLiteral("TimeoutEdit"));
    // 0 shows as "default" through the special value text, and compose then leaves Connect Timeout
    // out.
    TimeoutEdit->setRange(0, 3600);
    TimeoutEdit->setSpecialValueText(QStringLiteral("default"));
    TimeoutEdit->setSuffix(QStringLiteral(" s"));
    TimeoutEdit->setFixedWidth(90);
    TimeoutEdit->setToolTip(QStringLiteral("How long the test waits for the server; default 10 seconds"));

    ConnectionStringEdit = new QLineEdit(this);
    ConnectionStringEdit->setObjectName(QStringLiteral("ConnectionStringEdit"));
    ConnectionStringEdit->setToolTip(QStringLiteral("The string the test uses; it may also be typed here"));
    ConnectionStringEdit->setMinimumWidth(480);

    TestButton = new QPushButton(QStringLiteral("Test Connection"), this);
    TestButton->setObjectName(QStringLiteral("TestButton"));
    // Not auto-default, so Return goes to the dialog's default button instead of starting the
    // blocking test.
    TestButton->setAutoDefault(false);
    connect(TestButton, &QPushButton::clicked, this, &ConnectionStringEditor::testConnection);
    TestResultLabel = new QLabel(this);
    TestResultLabel->setObjectName(QStringLiteral("TestResultLabel"));
    TestResultLabel->setWordWrap(true);
    TestResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const OkCancelButtons buttons = makeOkCancelButtons(this, ReturnOnCancel::PressesOk);
    OKButton = buttons.ok;
    CancelButton = buttons.cancel;

    m_form = new QFormLayout;
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->addRow(QStringLiteral("Connect through"), TypeComboBox);
    m_form->addRow(QStringLiteral("ODBC driver"), DriverComboBox);
    m_form->addRow(QStringLiteral("Data source name"), DataSourceComboBox);
    m_form->addRow(QStringLiteral("Database file"), fileRow);
    m_form->addRow(QStringLiteral("Server"), ServerEdit);
    m_form->addRow(QStringLiteral("Port"), PortEdit);
    m_form->addRow(QStringLiteral("Database"), DatabaseEdit);
    m_form->addRow(QStringLiteral("User name"), UserEdit);
    m_form->addRow(QStringLiteral("Password"), passwordRow);
    m_form->addRow(QStringLiteral("Connect timeout"), TimeoutEdit);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(TestButton, 0, Qt::AlignTop);
    testRow->addWidget(TestResultLabel, 1);

    auto *main = new QVBoxLayout(this);
    main->addLayout(m_form);
    main->addWidget(line);
    main->addWidget(new QLabel(QStringLiteral("Connection string"), this));
    main->addWidget(ConnectionStringEdit);
    main->addLayout(testRow);
    main->addStretch();
    main->addLayout(buttons.row);
    // A fixed size makes the dialog shrink and grow as typeChanged hides and shows rows.
    main->setSizeConstraint(QLayout::SetFixedSize);

    connect(TypeComboBox, &QComboBox::currentIndexChanged, this, &ConnectionStringEditor::typeChanged);
    // Any field change recomposes the whole string; compose returns early while readFields is
    // filling the fields.
    for (QLineEdit *e : {FileEdit, ServerEdit, PortEdit, DatabaseEdit, UserEdit, PasswordEdit})
        connect(e, &QLineEdit::textChanged, this, &ConnectionStringEditor::compose);
    connect(DriverComboBox, &QComboBox::currentTextChanged, this, &ConnectionStringEditor::compose);
    connect(DataSourceComboBox, &QComboBox::currentTextChanged, this, &ConnectionStringEditor::compose);
    connect(TimeoutEdit, &QSpinBox::valueChanged, this, &ConnectionStringEditor::compose);
    // Typing the string itself fills the fields it names. The box shows the
    // password as "****", which stands for the password it had.
    connect(ConnectionStringEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_string = Records::unmaskPassword(text, m_string);
        // readFields does not recompose, so m_string stays the text as typed even when it cannot
        // be parsed; only the fields follow it.
        readFields(m_string);
        TestResultLabel->clear();
    });

    // Without this, each combo would start on its first found entry, and that entry would go into
    // the string as soon as an ODBC type is chosen.
    DriverComboBox->setCurrentIndex(-1);
    DataSourceComboBox->setCurrentIndex(-1);
    // Sets the rows for the initial SQLite type and composes the first string.
    typeChanged();
}

void ConnectionStringEditor::accept()
{
    const QString port = PortEdit->text().trimmed();
    // Only a visible port row is checked. A port left over from a server type does not block OK
    // after switching to SQLite or DSN, where compose leaves it out. An empty port means the
    // default and passes.
    if (m_form->isRowVisible(PortEdit) && !port.isEmpty()) {
        bool number = false;
        const int value = port.toInt(&number);
        // Example: "70000" converts but is above 65535, and "80a" fails toInt; either keeps the
        // dialog open, with the reason in the test label and the port selected.
        if (!number || value < 1 || value > 65535) {
            TestResultLabel->setText(
                QStringLiteral("The port must be a number from 1 to 65535; %1 is not.").arg(port));
            PortEdit->setFocus();
            PortEdit->selectAll();
            return;
        }
    }
    QDialog::accept();
}

void ConnectionStringEditor::typeChanged()
{
    const int t = TypeComboBox->currentIndex();
    // The server rows serve both Qt server drivers and an ODBC driver; a DSN takes only user,
    // password and timeout, and SQLite only the file.
    const bool server = t == PostgreSQLServer || t == MySQLServer || t == OdbcDriver;
    m_form->setRowVisible(DriverComboBox, t == OdbcDriver);
    m_form->setRowVisible(DataSourceComboBox, t == OdbcDataSource);
    // The file and password rows are looked up by their row widgets, the parents of the edits,
    // because those are what the form holds.
    m_form->setRowVisible(FileEdit->parentWidget(), t == SQLiteFile);
    m_form->setRowVisible(ServerEdit, server);
    m_form->setRowVisible(PortEdit, server);
    m_form->setRowVisible(DatabaseEdit, server);
    m_form->setRowVisible(UserEdit, t != SQLiteFile);
    m_form->setRowVisible(PasswordEdit->parentWidget(), t != SQLiteFile);
    m_form->setRowVisible(TimeoutEdit, t != SQLiteFile);
    // Recomposes so the string matches the new type's visible fields.
    compose();
}

void ConnectionStringEditor::compose()
{
    // readFields sets many fields in turn; composing in between would overwrite m_string with a
    // half-read string.
    if (m_updating)
        return;
    QList<ConnectionString::Pair> pairs;
    // Blank values are left out and the rest are trimmed, so "  db1 " becomes Initial Catalog=db1.
    auto add = [&](const char *key, const QString &value) {
        if (!value.trimmed().isEmpty())
            pairs.append({QString::fromLatin1(key), value.trimmed()});
    };
    const int t = TypeComboBox->currentIndex();
    const QString timeout = TimeoutEdit->value() > 0 ? QString::number(TimeoutEdit->value()) : QString();
    switch (t) {
    case SQLiteFile:
        // ProviderNames is indexed by the Type value. This works because SQLiteFile,
        // PostgreSQLServer and MySQLServer are 0, 1 and 2, so MySQLServer gives "MySQL".
        add("Provider", QLatin1String(ProviderNames[t]));
        add("Data Source", FileEdit->text());
        break;
    case PostgreSQLServer:
    case MySQLServer:
        add("Provider", QLatin1String(ProviderNames[t]));
        add("Data Source", ServerEdit->text());
        add("Port", PortEdit->text());
        add("Initial Catalog", DatabaseEdit->text());
        add("User ID", UserEdit->text());
        // The password does not go through add: it stays untrimmed, so its spaces survive, and it
        // is dropped only when it is truly empty.
        pairs.append({QStringLiteral("Password"), PasswordEdit->text()});
        if (PasswordEdit->text().isEmpty())
            pairs.removeLast();
        add("Connect Timeout", timeout);
        break;
    case OdbcDriver:
        add("Driver", DriverComboBox->currentText());
        add("Server", ServerEdit->text());
        add("Port", PortEdit->text());
        add("Database", DatabaseEdit->text());
        add("UID", UserEdit->text());
        if (!PasswordEdit->text().isEmpty())
            pairs.append({QStringLiteral("PWD"), PasswordEdit->text()});
        add("Connect Timeout", timeout);
        break;
    case OdbcDataSource:
        add("DSN", DataSourceComboBox->currentText());
        add("UID", UserEdit->text());
        if (!PasswordEdit->text().isEmpty())
            pairs.append({QStringLiteral("PWD"), PasswordEdit->text()});
        add("Connect Timeout", timeout);
        break;
    }
    // Keys that no field shows go after the field keys, so a string that was read in keeps them
    // through edits.
    for (const Pair &p : m_extra)
        pairs.append({p.key, p.value});
    // The second argument is true only for the two ODBC types.
    showString(ConnectionString::compose(pairs, t == OdbcDriver || t == OdbcDataSource));
    // A new string makes any earlier test result stale.
    TestResultLabel->clear();
}

bool ConnectionStringEditor::readFields(const QString &text)
{
    QList<ConnectionString::Pair> pairs;
    // An empty or unparsable string fails before anything changes, leaving the fields and m_extra
    // as they were.
    if (text.trimmed().isEmpty() || !ConnectionString::parse(text, pairs))
        return false;
    using namespace ConnectionString;
    int type = -1;
    // Driver is checked before DSN, and both before Provider, so a string holding several of them
    // takes the first match's type.
    if (contains(pairs, {QStringLiteral("Driver")}))
        type = OdbcDriver;
    else if (contains(pairs, {QStringLiteral("DSN")}))
        type = OdbcDataSource;
    else if (contains(pairs, ProviderKeys)) {
        const QString driver = qtDriverForProvider(value(pairs, ProviderKeys));
        if (driver == QLatin1String("QSQLITE"))
            type = SQLiteFile;
        else if (driver == QLatin1String("QPSQL"))
            type = PostgreSQLServer;
        else if (driver == QLatin1String("QMYSQL"))
            type = MySQLServer;
        else if (driver == QLatin1String("QODBC"))
            type = OdbcDataSource;
    }
    // Any other provider, or a string with none of these keys, leaves the fields untouched.
    if (type < 0)
        return false;

    // Which keys fill a field for this type; everything else is kept as is.
    QStringList consumed = ProviderKeys + TimeoutKeys + UserKeys + PasswordKeys;
    // SQLite's Data Source is its file. For a DSN, the Data Source keys count as used only when
    // the string has a Provider key, since only then can they hold the name.
    if (type == SQLiteFile)
        consumed += DataSourceKeys;
    else if (type == OdbcDriver)
        consumed += QStringList{QStringLiteral("Driver")} + DataSourceKeys + PortKeys + DatabaseKeys;
    else if (type == OdbcDataSource)
        consumed +=
            QStringList{QStringLiteral("DSN")} + (contains(pairs, ProviderKeys) ? DataSourceKeys : QStringList());
    else
        consumed += DataSourceKeys + PortKeys + DatabaseKeys;

    // Setting the type index fires typeChanged, which updates the rows, but its compose returns
    // early under this flag.
    m_updating = true;
    TypeComboBox->setCurrentIndex(type);
    FileEdit->setText(type == SQLiteFile ? value(pairs, DataSourceKeys) : QString());
    const bool server = type == PostgreSQLServer || type == MySQLServer || type == OdbcDriver;
    ServerEdit->setText(server ? value(pairs, DataSourceKeys) : QString());
    PortEdit->setText(server ? value(pairs, PortKeys) : QString());
    DatabaseEdit->setText(server ? value(pairs, DatabaseKeys) : QString());
    DriverComboBox->setCurrentText(type == OdbcDriver ? value(pairs, {QStringLiteral("Driver")}) : QString());
    DataSourceComboBox->setCurrentText(type == OdbcDataSource ? (contains(pairs, {QStringLiteral("DSN")})
                                                                     ? value(pairs, {QStringLiteral("DSN")})
                                                                     : value(pairs, DataSourceKeys))
                                                              : QString());
    UserEdit->setText(value(pairs, UserKeys));
    PasswordEdit->setText(value(pairs, PasswordKeys));
    bool timeoutOk = false;
    const int timeout = value(pairs, TimeoutKeys).toInt(&timeoutOk);
    // A missing or non-numeric timeout becomes 0, shown as "default"; QSpinBox clamps numbers
    // outside 0..3600.
    TimeoutEdit->setValue(timeoutOk ? timeout : 0);
    // m_extra is rebuilt from scratch from the unused pairs, keeping their key spelling and order.
    m_extra.clear();
    for (const auto &p : pairs)
        if (!keyIn(p.key, consumed))
            m_extra.append({p.key, p.value});
    m_updating = false;
    return true;
}

void ConnectionStringEditor::setConnectionString(const QString &text)
{
    // Cleared first, so keys kept from an earlier string are not carried into a string that cannot
    // be read.
    m_extra.clear();
    if (!readFields(text)) {
        // Not a string the fields can show: start from empty fields, with
        // the text itself in the string box.
        m_updating = true;
        for (QLineEdit *e : {FileEdit, ServerEdit, PortEdit, DatabaseEdit, UserEdit, PasswordEdit})
            e->clear();
        DriverComboBox->setCurrentIndex(-1);
        DataSourceComboBox->setCurrentIndex(-1);
        TimeoutEdit->setValue(0);
        m_updating = false;
    }
    // typeChanged composes from the fields and so replaces m_string; the showString below puts the
    // given text back, so OK without edits returns it unchanged.
    typeChanged();
    // The fields' rows follow the type; the box keeps the text as given.
    showString(text);
    // Shows the start of a long string rather than its end.
    ConnectionStringEdit->setCursorPosition(0);
    TestResultLabel->clear();
}

QString ConnectionStringEditor::connectionString() const
{
    return m_string;
}

void ConnectionStringEditor::showString(const QString &text)
{
    m_string = text;
    // The password stays masked here as in the main list; its own field
    // (with "Show") is where it can be read.
    ConnectionStringEdit->setText(Records::maskPassword(text));
}

// exec runs modally; accept can refuse OK for a bad port, so Accepted means that check passed.
bool ConnectionStringEditor::edit(QString &text)
{
    setConnectionString(text);
    if (exec() != QDialog::Accepted)
        return false;
    text = connectionString();
    return true;
}

void ConnectionStringEditor::testConnection()
{
    // A tester set to an empty function turns the button into a no-op.
    if (!m_tester)
        return;
    QString error;
    TestResultLabel->setText(QStringLiteral("Connecting..."));
    TestButton->setEnabled(false);
    TestResultLabel->repaint(); // the open blocks until the server answers
    // The tester gets m_string, with the real password, not the masked box text.
    const bool ok = m_tester(connectionString(), &error);
    TestButton->setEnabled(true);
    // An empty error text is reported as "unknown error".
    TestResultLabel->setText(ok ? QStringLiteral("Test connection succeeded.")
                                : QStringLiteral("Test connection failed: %1")
                                      .arg(error.isEmpty() ? QStringLiteral("unknown error") : error));
}
