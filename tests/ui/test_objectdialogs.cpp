// The new-object wizard, the parameters dialog, the connection-string editor
// and the Add, Edit and Delete commands, driven through the real widgets with
// mouse clicks and keys against a real engine and project.
#include "ui/connectionstringeditor.h"
#include "ui/newfileform.h"
#include "ui/objectcommands.h"
#include "ui/objectparamsform.h"
#include "widgets/selectportform.h"

#include "../support/enginefakes.h"
#include "../support/scriptedprompt.h"
#include "../support/whenmodal.h"

#include "core/engine.h"
#include "core/projectfile.h"
#include "probes/connectionstring.h"
#include "probes/databaseprobe.h"
#include "probes/dnsprobe.h"
#include "probes/ping.h"
#include "probes/urlchecks.h"
#include "widgets/helpform.h"
#include "widgets/numberbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace
{

// Replaces the whole text of a line edit by keystrokes: focus, select all, Backspace, then one key
// event per character. The new text therefore passes through the box's own key handling and
// validation, as it would for a user. An empty text leaves the box empty, because the Backspace
// has already removed the old content.
void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // Backspace on a full selection deletes everything in one keystroke. On a box that is already
    // empty it does nothing, so the helper works either way.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The spin-box counterpart of the line-edit helper: it clears the box, then types the decimal
// digits of the value. It also ends with a Tab.
void type(QSpinBox *box, int value)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    // QString::number writes a leading minus for negative values, so -1 is typed as "-1". That
    // lets the tests feed out-of-range numbers such as -1, 0 or 99999 and see how the dialog
    // treats them.
    QTest::keyClicks(box, QString::number(value));
    // The Tab moves focus out of the box, which finishes editing before the caller reads value()
    // or clicks OK.
    QTest::keyClick(box, Qt::Key_Tab);
}

// Clicks a button where a user would: a check box or radio button that a
// layout made wide only reacts near its mark and label, not in its middle.
void click(QAbstractButton *button)
{
    // Clicks 8 pixels in from the left edge, halfway down. On a check box or radio button
    // stretched by a layout, that point lands on the mark or the start of the label. Other buttons
    // get QTest's default click at their centre.
    if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

// Picks the kind's icon in the wizard by clicking its tab and its icon.
void pickKind(TNewFileForm &wizard, int tab, int position)
{
    // Switches the page by clicking the tab's rectangle on the tab bar, as a user would, rather
    // than calling setCurrentIndex.
    QTabBar *bar = wizard.PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    // Each wizard page is expected to be a QListWidget of icons. If it is not, QVERIFY records the
    // failure and returns only from this helper, and the caller goes on.
    auto *list = qobject_cast<QListWidget *>(wizard.PageControl1->widget(tab));
    QVERIFY(list);
    // visualItemRect is in viewport coordinates, so the click goes to the viewport at the centre
    // of the item's rectangle. This selects the icon at `position` on the current page.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(position)).center());
}

// A name list like the alert profile editor's or the schedule editor's.
// exec() stands for the user working in the editor.
class FakeNamePicker : public ObjectNamePicker
{
public:
    // The entries the picker offers. A test can append to this list, as the 300-character profile
    // name does, before the editor is opened.
    QStringList names;
    // Index into names, or -1 for no selection. Tests set it directly to plant a stale selection
    // that the dialog must ignore or replace.
    int selected = -1;
    // How many times exec() ran. This lets a test tell whether the parameters dialog opened the
    // editor at all.
    int execCount = 0;
    // The user's action inside the editor. When empty, exec() only counts and leaves the selection
    // as it was.
    std::function<void(FakeNamePicker &)> whileOpen;

    // Finds a name without regard to case, and the first match wins. An empty name, or one the
    // list lacks, leaves nothing selected. Example: with names Alpha and Beta, select("beta") sets
    // selected to 1, and select("Gone") sets it to -1.
    void select(const QString &name) override
    {
        selected = -1;
        for (int i = 0; i < names.size() && !name.isEmpty(); ++i)
            if (names.at(i).compare(name, Qt::CaseInsensitive) == 0) {
                selected = i;
                break;
            }
    }
    // Returns the list's own spelling, not the spelling passed to select(). This is why an object
    // stored with "alpha" shows as "Alpha". With no selection it returns an empty string.
    QString selectedName() const override { return selected >= 0 ? names.at(selected) : QString(); }
    void exec() override
    {
        // The count goes up before the hook runs, so it also counts opens whose hook changes
        // nothing.
        ++execCount;
        if (whileOpen)
            whileOpen(*this);
    }
};

// The dialogs and the commands as the main window holds them.
struct Rig {
    // Members are built in declaration order. Each of project, params and commands takes
    // references to members declared above it, so this order must be kept when members are added.
    MonitorEngine engine;
    // Records every message, question and file dialog the code under test shows, and answers them
    // from queued values.
    ScriptedPrompt prompt;
    ProjectController project{engine, prompt};
    TNewFileForm wizard;
    TObjectParamsForm params{prompt};
    TSelectPortForm portPicker;
    FakeNamePicker profiles;
    FakeNamePicker schedules;
    // The commands take both dialogs and the engine. Add1Click and EditItemToolButtonClick drive
    // the dialogs the tests script with whenModal.
    ObjectCommands commands{engine, project, prompt, wizard, params};
    // One probe per kind, owned here. The engine gets only raw pointers from setProbe, so these
    // must live as long as the engine uses them.
    std::vector<std::unique_ptr<ScriptedProbe>> probes;
    // Each folder-browser call, as "title|start". fileAndFolderButtons checks the last entry to
    // see which title and starting path the button passed.
    QStringList folderRequests;
    // What the fake folder browser returns. fileAndFolderButtons shows that an empty value leaves
    // the target box unchanged.
    QString nextFolder;
    // Counts calls of the database closer installed below.
    int databaseCloses = 0;

    Rig()
    {
        // Kinds are numbered from 1 to Records::LastKind. The probe for kind k sits at index k -
        // 1, which tested() relies on.
        for (qint32 kind = 1; kind <= Records::LastKind; ++kind) {
            probes.push_back(std::make_unique<ScriptedProbe>(engine));
            engine.setProbe(kind, probes.back().get());
        }
        profiles.names = {QStringLiteral("Alpha"), QStringLiteral("Beta")};
        schedules.names = {QStringLiteral("Workdays"), QStringLiteral("Weekend")};
        params.setProfilePicker(&profiles);
        params.setSchedulePicker(&schedules);
        params.setPortPicker(&portPicker);
        portPicker.setPrompt(&prompt);
        // Replaces the real folder dialog with a lambda that logs the request and returns
        // nextFolder. The lambda captures `this`, so it must not outlive the Rig.
        params.setFolderBrowser([this](const QString &title, const QString &start) {
            folderRequests << title + QLatin1Char('|') + start;
            return nextFolder;
        });
        params.setDatabaseCloser([this] { ++databaseCloses; });
    }
    // The targets the kind's probe was asked to test, in order. Kind 1 reads probes[0].
    QStringList tested(qint32 kind) const { return probes[size_t(kind - 1)]->tested; }

    // Add through both dialogs: the kind's icon, then fill and OK.
    void add(int tab, int position, const std::function<void()> &fill)
    {
        // The lambda captures `fill` by reference. That holds because addThen runs both dialogs to
        // completion inside Add1Click before returning.
        addThen(tab, position, [&] {
            fill();
            click(params.OKButton);
        });
    }
    // Add, where `interact` closes the parameters dialog itself.
    void addThen(int tab, int position, const std::function<void()> &interact)
    {
        // Both callbacks are registered before Add1Click. Add1Click shows the wizard and then the
        // parameters dialog modally, and each callback runs while its dialog is open. The wizard's
        // callback must accept, or the parameters dialog never appears.
        whenModal(&wizard, [&] {
            pickKind(wizard, tab, position);
            click(wizard.OKButton);
        });
        whenModal(&params, interact);
        // Blocks until both dialogs are closed, so the caller can check the engine right after
        // this returns.
        commands.Add1Click();
    }
    // Edit skips the wizard: the parameters dialog opens directly for the given row, loaded with
    // that object's record.
    void edit(int row, const std::function<void()> &fill)
    {
        editThen(row, [&] {
            fill();
            click(params.OKButton);
        });
    }
    // Like edit(), but the callback must close the dialog itself. This lets a test click OK, see a
    // refusal, and then Cancel.
    void editThen(int row, const std::function<void()> &interact)
    {
        whenModal(&params, interact);
        // A row of -1 stands for no selected line. editWithoutSelectionSaysSo expects an error
        // message then, and no dialog.
        commands.EditItemToolButtonClick(row);
    }
    // The box that has the cursor in the parameters dialog.
    QString focused() const { return params.focusWidget() ? params.focusWidget()->objectName() : QString(); }
};

using Fill = std::function<void(Rig &)>;

} // namespace

// Registers the two types with the meta-type system, so QTest data columns can carry them through
// QVariant.
Q_DECLARE_METATYPE(Fill)
Q_DECLARE_METATYPE(ObserverRecord)

class TestObjectDialogs : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test. A slot ending in _data supplies the rows for the
    // slot of the same name, and QFETCH reads the rows there.
    void firstUseValues();
    void wizardShowsHelpAndNeedsASelection();
    void addEachKind_data();
    void addEachKind();
    void cancelCreatesNothing();
    void editStoresRetimesAndRetests();
    void editWithoutSelectionSaysSo();
    void editChoosesProfileAndSchedule_data();
    void editChoosesProfileAndSchedule();
    void enabledIsTheCheckMark();
    void emptyTargetIsRefused_data();
    void emptyTargetIsRefused();
    void zeroIntervalWarning();
    void attachedNamesAreShown();
    void addStartsFromTheKindsDefaults();
    void enterInAnEmptyTargetCreatesNothing();
    void numbersOutsideTheirRangeAreRefused_data();
    void numbersOutsideTheirRangeAreRefused();
    void numbersWithinTheirRangeAndKeysRefusedAloud();
    void storedNumbersOutOfRangeAreShownThenRefused();
    void urlWithoutASchemeIsOfferedHttp_data();
    void urlWithoutASchemeIsOfferedHttp();
    void urlAdvancedChecks();
    void pingEchoes();
    void dnsRecordKind();
    void f1OpensTheHelpInTheDialogs();
    void connectionEditorRefusesAPortOutOfRange();
    void connectionEditorMasksThePassword();
    void megabyteBoxesAreValidatedFirst_data();
    void megabyteBoxesAreValidatedFirst();
    void deleteRemovesWithoutQuestion();
    void portButtonFillsThePortBox();
    void fileAndFolderButtons();
    void databaseButtonOpensTheConnectionEditor();
    void connectionEditorReadsAndComposes_data();
    void connectionEditorReadsAndComposes();
};

// Checks a freshly built parameters dialog before any Add or Edit has loaded a record. Each Rig is
// local, so later tests start from these same values.
void TestObjectDialogs::firstUseValues()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    QCOMPARE(f.PacketSizeEdit->value(), 56);
    QCOMPARE(f.TimeoutEdit->value(), 400);
    QCOMPARE(f.TTLEdit->value(), 64);
    QCOMPARE(f.PortEdit->value(), 56);
    QCOMPARE(f.ProxyPortEdit->value(), 0);
    // The megabyte boxes are line edits, not spin boxes, so their defaults are compared as text.
    QCOMPARE(f.MinFreeEdit->text(), QStringLiteral("80"));
    QCOMPARE(f.MaxSizeEdit->text(), QStringLiteral("80"));
    QVERIFY(!f.SubFoldersCheckBox->isChecked());
    QVERIFY(f.NotExistRadioButton->isChecked());
    QCOMPARE(f.AlertWhenComboBox->currentIndex(), 0);
    QCOMPARE(f.AlertWhenComboBox->count(), 5);
    // Five conditions, indexed 0 to 4. addEachKind's Compare files row picks the last one with End
    // and expects 4 to be stored.
    QCOMPARE(f.AlertWhenComboBox->itemText(4), QStringLiteral("1st file greater 2nd file"));
    QCOMPARE(f.IntervalMinEdit->value(), 5);
    QCOMPARE(f.IntervalSecEdit->value(), 0);
    // Minutes up to 9999: an hourly or daily test.
    QCOMPARE(f.IntervalMinEdit->allowedMax(), 9999);
    // The seconds part of the interval stops at 59, so a full minute is written in the minutes
    // box.
    QCOMPARE(f.IntervalSecEdit->allowedMax(), 59);
    QCOMPARE(f.AlertAfterEdit->value(), 1);
    // Shown as "Alert after [N] bad attempts", bound to the record's field.
    QVERIFY(!f.AlertAfterEdit->isHidden());
    QVERIFY(!f.AlertAfterLabel->isHidden());
    QVERIFY(!f.BadAttemptsLabel->isHidden());
    QCOMPARE(f.AlertAfterLabel->text(), QStringLiteral("Alert after"));
    QCOMPARE(f.BadAttemptsLabel->text(), QStringLiteral("bad attempts"));
    QCOMPARE(f.AlertAfterLabel->buddy(), f.AlertAfterEdit);
    {
        ObserverRecord rec = Records::newRecord(okPing);
        rec.AlertAfter = 7;
        f.loadRecord(rec);
        QCOMPARE(f.AlertAfterEdit->value(), 7);
        f.AlertAfterEdit->selectAll();
        QTest::keyClicks(f.AlertAfterEdit, QStringLiteral("3"));
        f.storeCommon(rec);
        QCOMPARE(rec.AlertAfter, 3);
        // Reloads a record with the default AlertAfter of 1, so the checks below see first-use
        // values again.
        rec.AlertAfter = 1;
        f.loadRecord(rec);
    }
    QVERIFY(f.CommentEdit->text().isEmpty());
    QCOMPARE(f.CommentEdit->maxLength(), 255);
    QCOMPARE(f.StatusCheckBox->text(), QStringLiteral("Enabled"));
    QVERIFY(f.StatusCheckBox->isChecked());
    QVERIFY(f.StatusCheckBox->isEnabled());
    // The number boxes of the panels take any integer.
    type(f.PacketSizeEdit, -70000);
    // A value far below any port or packet size is kept as typed. Range checks happen at OK, not
    // in these boxes.
    QCOMPARE(f.PacketSizeEdit->value(), -70000);

    // No panel until an operation shows one; exactly one then; none after closing.
    QCOMPARE(f.shownKind(), 0);
    // For each kind, showPanel leaves exactly that kind's panel unhidden. The panel's object name
    // also matches panelName(kind), which other tests use to identify the visible panel.
    for (qint32 kind = 1; kind <= Records::LastKind; ++kind) {
        f.showPanel(kind);
        for (qint32 other = 1; other <= Records::LastKind; ++other)
            QCOMPARE(f.panel(other)->isHidden(), other != kind);
        QCOMPARE(f.panel(kind)->objectName(), TObjectParamsForm::panelName(kind));
    }
    QCOMPARE(TObjectParamsForm::panelName(5), QStringLiteral("DrivePanel2"));
    QCOMPARE(TObjectParamsForm::panelName(8), QStringLiteral("DatabasePanel1"));
    QCOMPARE(TObjectParamsForm::panelName(9), QStringLiteral("NetPanel4"));
    // Runs the dialog once and cancels it. The check below shows that closing hides the panel
    // again: shownKind() returns to 0.
    whenModal(&f, [&] { click(f.CancelButton); });
    f.exec();
    QCOMPARE(f.shownKind(), 0);

    // The Enabled box's caption follows its check mark when clicked.
    click(f.StatusCheckBox);
    // The caption is "Disabled" while unticked and goes back to "Enabled" on the next click.
    QCOMPARE(f.StatusCheckBox->text(), QStringLiteral("Disabled"));
    click(f.StatusCheckBox);
    QCOMPARE(f.StatusCheckBox->text(), QStringLiteral("Enabled"));
}

// Checks the wizard's tabs and icons, the help text that follows the selection, and that OK needs
// an icon. It also checks that each showing starts on the first tab.
void TestObjectDialogs::wizardShowsHelpAndNeedsASelection()
{
    Rig rig;
    TNewFileForm &w = rig.wizard;
    QCOMPARE(w.windowTitle(), QStringLiteral("New object"));
    QStringList tabs;
    for (int i = 0; i < w.PageControl1->count(); ++i)
        tabs << w.PageControl1->tabText(i);
    // The tab order that the tab indices in pickKind calls rely on: 0 Internet, 1 Disk/Files, 2
    // Databases.
    QCOMPARE(tabs, (QStringList{"Internet", "Disk/Files", "Databases"}));
    // The caption really has three spaces. The same spelling appears in the addEachKind row and
    // its window title.
    QCOMPARE(w.DiskListView->item(1)->text(), QStringLiteral("Folder/File   size"));
    QCOMPARE(w.InternetListView->iconSize(), QSize(32, 32));
    QVERIFY(!w.InternetListView->item(0)->icon().isNull());

    // Results are kept in variables and compared after exec returns. A QCOMPARE inside the
    // callback would return only from the lambda and leave the modal dialog open.
    bool stayedOpen = false;
    QString pingHelp, sizeHelp, afterTabSwitch, afterDeselect;
    int shownTab = -1;
    whenModal(&w, [&] {
        shownTab = w.PageControl1->currentIndex();
        // OK with nothing selected does nothing.
        click(w.OKButton);
        // Still visible right after the OK click means OK with nothing selected did not close the
        // wizard.
        stayedOpen = w.isVisible();
        pickKind(w, 0, 0);
        pingHelp = w.HelpMemo->toPlainText();
        pickKind(w, 1, 1);
        sizeHelp = w.HelpMemo->toPlainText();
        // Switching tabs clears the help box, as afterTabSwitch shows, even though an icon on
        // another tab was selected.
        QTabBar *bar = w.PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
        afterTabSwitch = w.HelpMemo->toPlainText();
        // A click on empty space deselects: the box stays empty.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        // Selects an icon again before the deselecting click, so the empty help box afterwards
        // comes from the deselection and not from an earlier state.
        pickKind(w, 1, 2);
        // Clicks 5 pixels in from the bottom-right corner of the viewport, where the test expects
        // no icon to sit.
        QTest::mouseClick(w.DiskListView->viewport(), Qt::LeftButton, {},
                          QPoint(w.DiskListView->viewport()->width() - 5, w.DiskListView->viewport()->height() - 5));
        afterDeselect = w.HelpMemo->toPlainText();
        click(w.CancelButton);
    });
    // Cancel rejects the dialog, and the wizard did not accept despite the earlier OK click.
    QCOMPARE(w.exec(), int(QDialog::Rejected));
    QCOMPARE(shownTab, 0);
    QVERIFY(stayedOpen);
    // The Ping help has two lines: a description, then the options the user may set.
    const QStringList ping = pingHelp.split('\n');
    QCOMPARE(ping.size(), 2);
    QVERIFY(ping.at(0).startsWith(QStringLiteral("The ping command verifies connections")));
    QVERIFY(ping.at(1).endsWith(QStringLiteral("You may choose Packet Size, Timeout, TTL.")));
    // The size help has three lines, and one of them names the sub-folder check box in quotes.
    QCOMPARE(sizeHelp.split('\n').size(), 3);
    QVERIFY(sizeHelp.contains(QStringLiteral("\"Include sub-folders\"")));
    QVERIFY(afterTabSwitch.isEmpty());
    QVERIFY(afterDeselect.isEmpty());

    // Shown again: on "Internet" again, whatever tab was left; a double click
    // on an icon is OK.
    whenModal(&w, [&] {
        shownTab = w.PageControl1->currentIndex();
        QTabBar *bar = w.PageControl1->tabBar();
        // Leaves the Internet tab for Databases, so the next showing can prove that the wizard
        // goes back to the first tab.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        const QPoint at = w.DatabaseListView->visualItemRect(w.DatabaseListView->item(0)).center();
        QTest::mouseClick(w.DatabaseListView->viewport(), Qt::LeftButton, {}, at);
        // The single click selects the first database icon. The double click then accepts the
        // wizard without OK.
        QTest::mouseDClick(w.DatabaseListView->viewport(), Qt::LeftButton, {}, at);
    });
    QCOMPARE(w.exec(), int(QDialog::Accepted));
    QCOMPARE(shownTab, 0);
    // The selection is reported as kind 8, whose caption is "Check database".
    QCOMPARE(w.selectedKind(), 8);
    QCOMPARE(w.selectedCaption(), QStringLiteral("Check database"));
    // The help box holds the kind's help lines joined with newlines, as helpText returns them.
    QCOMPARE(w.HelpMemo->toPlainText(), TNewFileForm::helpText(8).join('\n'));

    // A third showing records only its starting tab, which must be Internet again after the
    // previous showing ended on Databases.
    whenModal(&w, [&] { shownTab = w.PageControl1->currentIndex(); });
    w.exec();
    QCOMPARE(shownTab, 0);
}

// One row per kind the wizard offers on its three tabs: where to click, what to type in the kind's
// panel, the expected window title, the record expected afterwards, and the caption for the list.
void TestObjectDialogs::addEachKind_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("position");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QString>("title");
    QTest::addColumn<ObserverRecord>("expected");
    QTest::addColumn<QString>("caption");

    // Starts from the kind's default record and changes only what the row sets. Fields the row
    // leaves alone must keep newRecord's defaults to pass the params comparison.
    auto record = [](qint32 kind, auto setParams) {
        ObserverRecord r = Records::newRecord(kind);
        setParams(r);
        return r;
    };

    // Ping params are stored in the order host, packet size, timeout, TTL, so the braced
    // initialiser follows the typed values: 32, 1000, 128.
    QTest::newRow("Ping") << 0 << 0 << Fill([](Rig &r) {
        type(r.params.PingHostEdit, QStringLiteral("127.0.0.1"));
        type(r.params.PacketSizeEdit, 32);
        type(r.params.TimeoutEdit, 1000);
        type(r.params.TTLEdit, 128);
    }) << "Ping Options" << record(okPing, [](ObserverRecord &r) {
        *r.params<PingParams>() = {QStringLiteral("127.0.0.1"), 32, 1000, 128};
    }) << "127.0.0.1";
    // The port typed here lies inside the 1 to 65535 range that numbersOutsideTheirRangeAreRefused
    // enforces.
    QTest::newRow("TCP Connect") << 0 << 1 << Fill([](Rig &r) {
        type(r.params.TcpHostEdit, QStringLiteral("localhost"));
        type(r.params.PortEdit, 8025);
    }) << "TCP Connect Options" << record(okTcpConnect, [](ObserverRecord &r) {
        *r.params<TcpConnectParams>() = {QStringLiteral("localhost"), 8025};
    }) << "localhost";
    QTest::newRow("URL request") << 0 << 2 << Fill([](Rig &r) {
        type(r.params.UrlEdit, QStringLiteral("http://127.0.0.1:8080/index.html"));
        type(r.params.ProxyServerEdit, QStringLiteral("127.0.0.1"));
        type(r.params.ProxyPortEdit, 8888);
    }) << "URL request Options" << record(okUrl, [](ObserverRecord &r) {
        *r.params<UrlParams>() = {QStringLiteral("http://127.0.0.1:8080/index.html"), QStringLiteral("127.0.0.1"),
                                  8888};
    }) << "http://127.0.0.1:8080/index.html";
    // The volume comes from the drop-down list of mounted volumes: the first
    // in order is the root.
    QTest::newRow("Drive space") << 1 << 0 << Fill([](Rig &r) {
        // Clears the typed target, so the volume chosen in the combo box is what the record holds.
        r.params.DiskEdit->clear();
        r.params.DriveComboBox->setFocus();
        // Home picks the first volume in the list, which the row expects to be "/".
        QTest::keyClick(r.params.DriveComboBox, Qt::Key_Home);
        // The megabyte box takes a decimal point, and "1.5" is stored as the double 1.5.
        type(r.params.MinFreeEdit, QStringLiteral("1.5"));
    }) << "Drive space Options" << record(okDiskSpace, [](ObserverRecord &r) {
        *r.params<DiskSpaceParams>() = {QStringLiteral("/"), 1.5};
    }) << "/";
    QTest::newRow("Folder/File   size") << 1 << 1 << Fill([](Rig &r) {
        type(r.params.SizeTargetEdit, QStringLiteral("/var/log"));
        type(r.params.MaxSizeEdit, QStringLiteral("2048"));
        // The sub-folder box starts unticked (see firstUseValues), so one click stores true.
        click(r.params.SubFoldersCheckBox);
    }) << "Folder/File   size Options" << record(okFolderSize, [](ObserverRecord &r) {
        *r.params<FolderSizeParams>() = {QStringLiteral("/var/log"), 2048, true};
    }) << "/var/log";
    QTest::newRow("Folder/File present") << 1 << 2 << Fill([](Rig &r) {
        type(r.params.PresentTargetEdit, QStringLiteral("/tmp/stop.flag"));
        // NotExist is the default choice, so clicking Exist stores true in the record.
        click(r.params.ExistRadioButton);
    }) << "Folder/File present Options" << record(okFilePresent, [](ObserverRecord &r) {
        *r.params<FilePresentParams>() = {QStringLiteral("/tmp/stop.flag"), true};
    }) << "/tmp/stop.flag";
    QTest::newRow("Compare files") << 1 << 3 << Fill([](Rig &r) {
        type(r.params.FirstFileEdit, QStringLiteral("/etc/hosts"));
        type(r.params.SecondFileEdit, QStringLiteral("/etc/hostname"));
        r.params.AlertWhenComboBox->setFocus();
        // End moves to the last of the five conditions, index 4.
        QTest::keyClick(r.params.AlertWhenComboBox, Qt::Key_End);
    }) << "Compare files Options" << record(okCompareFiles, [](ObserverRecord &r) {
        *r.params<CompareFilesParams>() = {QStringLiteral("/etc/hosts"), QStringLiteral("/etc/hostname"), 4};
    }) << "/etc/hosts";
    QTest::newRow("Check database") << 2 << 0 << Fill([](Rig &r) {
        type(r.params.ConnectionEdit, QStringLiteral("Provider=SQLite;Data Source=/tmp/x.db;Password=hush"));
    }) << "Check database Options" << record(okDatabase, [](ObserverRecord &r) {
        // Only the connection string is set. The caption column below shows the same string with
        // the password value replaced by four asterisks.
        r.params<DatabaseParams>()->Target = QStringLiteral("Provider=SQLite;Data Source=/tmp/x.db;Password=hush");
    }) << "Provider=SQLite;Data Source=/tmp/x.db;Password=****";
}

// Adds one object of the row's kind through the wizard and the parameters dialog. It then checks
// the dialog as shown, the record stored, the list columns, the timer interval, and the first
// test.
void TestObjectDialogs::addEachKind()
{
    QFETCH(int, tab);
    QFETCH(int, position);
    QFETCH(Fill, fill);
    QFETCH(QString, title);
    QFETCH(ObserverRecord, expected);
    QFETCH(QString, caption);
    // The kind comes from the expected record, so tab and position must point at the icon for that
    // kind.
    const qint32 kind = expected.Kind;

    Rig rig;
    // Earlier selections in the editors do not carry over into a new object.
    rig.profiles.selected = 1;
    // The stale selections are 1 and 0. Both are valid indices, so a dialog that kept them would
    // show a name.
    rig.schedules.selected = 0;
    QString shownTitle, shownPanel;
    int visiblePanels = 0;
    bool profilePreselected = true;
    rig.add(tab, position, [&] {
        shownTitle = rig.params.windowTitle();
        // Counts the visible panels among kinds 1 to 8 and remembers the name of the last one
        // seen. One visible panel is expected.
        for (qint32 k = 1; k <= 8; ++k)
            if (rig.params.panel(k)->isVisible()) {
                ++visiblePanels;
                shownPanel = rig.params.panel(k)->objectName();
            }
        // True if either picker still shows a selection when the dialog opens. The Add must have
        // cleared both.
        profilePreselected = rig.profiles.selected >= 0 || rig.schedules.selected >= 0;
        fill(rig);
        // Every row sets 0 minutes and 30 seconds. This gives the "0:30" interval column and 0 ×
        // 60 + 30 = 30 s, i.e. 30000 ms on the timer.
        type(rig.params.IntervalMinEdit, 0);
        type(rig.params.IntervalSecEdit, 30);
        type(rig.params.CommentEdit, QStringLiteral("watched"));
    });
    QCOMPARE(shownTitle, title);
    QCOMPARE(visiblePanels, 1);
    QCOMPARE(shownPanel, TObjectParamsForm::panelName(kind));
    QVERIFY(!profilePreselected);

    QCOMPARE(rig.engine.count(), 1);
    const ObserverObject *o = rig.engine.object(0);
    QCOMPARE(o->record.Kind, kind);
    // Compares the encoded kind parameters rather than single fields, so any field the panel
    // stores differently shows up.
    QCOMPARE(Records::encodeParams(o->record), Records::encodeParams(expected));
    QCOMPARE(o->record.IntervalMin, 0);
    QCOMPARE(o->record.IntervalSec, 30);
    // No row touches the "Alert after" box, so the default of 1 must reach the record.
    QCOMPARE(o->record.AlertAfter, 1);
    QCOMPARE(o->record.Comment, QStringLiteral("watched"));
    QVERIFY(o->record.Enabled);
    QVERIFY(o->record.AlertProfileName.isEmpty());
    QVERIFY(o->record.ScheduleName.isEmpty());
    QCOMPARE(o->caption, caption);
    QCOMPARE(o->interval, QStringLiteral("0:30"));
    QCOMPARE(o->method, Records::kindColumnText(kind));
    QCOMPARE(rig.engine.intervalMs(0), 30000);
    // Tested at once, and the first outcome was recorded.
    QCOMPARE(rig.tested(kind), QStringList{expected.target()});
    // The status column shows the outcome of the first test.
    QCOMPARE(o->status, QStringLiteral("OK"));
    QVERIFY(rig.project.isModified());
    // Closing the dialog after a successful Add also hides the panel.
    QCOMPARE(rig.params.shownKind(), 0);
}

// Cancel at each stage: in the wizard, in the parameters dialog during Add, and in the parameters
// dialog during Edit. None of them may create, change, retest or mark the project modified.
void TestObjectDialogs::cancelCreatesNothing()
{
    Rig rig;
    // Cancel in the wizard: the parameters dialog never opens.
    bool paramsOpened = false;
    whenModal(&rig.wizard, [&] {
        pickKind(rig.wizard, 0, 0);
        click(rig.wizard.CancelButton);
    });
    // If Add1Click had opened the parameters dialog, it would still be blocked in that dialog's
    // exec when the 200 ms timer fires, and the flag would be set. Otherwise the timer fires
    // during the qWait below.
    QTimer::singleShot(200, [&] { paramsOpened = rig.params.isVisible(); });
    rig.commands.Add1Click();
    QTest::qWait(250);
    QVERIFY(!paramsOpened);
    // Cancel in the parameters dialog.
    whenModal(&rig.wizard, [&] {
        pickKind(rig.wizard, 0, 0);
        click(rig.wizard.OKButton);
    });
    whenModal(&rig.params, [&] {
        type(rig.params.PingHostEdit, QStringLiteral("127.0.0.1"));
        click(rig.params.CancelButton);
    });
    rig.commands.Add1Click();
    // The host was typed before Cancel, yet no object exists.
    QCOMPARE(rig.engine.count(), 0);
    QVERIFY(!rig.project.isModified());
    QCOMPARE(rig.params.shownKind(), 0);

    // Cancel in Edit changes nothing and does not test.
    ObserverRecord rec = Records::newRecord(okPing);
    // The record gets its target before AppendObject, which registers it in the engine with the
    // caption given.
    rec.setTarget(QStringLiteral("127.0.0.1"));
    rig.engine.AppendObject(rec, QStringLiteral("127.0.0.1"));
    whenModal(&rig.params, [&] {
        type(rig.params.PingHostEdit, QStringLiteral("10.1.1.1"));
        click(rig.params.CancelButton);
    });
    rig.commands.EditItemToolButtonClick(0);
    QCOMPARE(rig.engine.object(0)->record.target(), QStringLiteral("127.0.0.1"));
    // The single test is the one run when AppendObject added the object. A Cancel adds no second
    // test.
    QCOMPARE(rig.tested(okPing).size(), 1);
    QVERIFY(!rig.project.isModified());
}

// Edits a Disk Space object. OK stores the new values, resets the timer to the new interval, tests
// again and marks the project modified. It then checks Edit's caption rules for URL, database and
// compare objects.
void TestObjectDialogs::editStoresRetimesAndRetests()
{
    Rig rig;
    // A Disk Space object on drive C, as a Windows project holds it.
    rig.add(1, 0, [&] { type(rig.params.DiskEdit, QStringLiteral("C")); });
    // The drive letter is stored as typed. The list caption at Add time shows it as the Windows
    // root "C:\\", unlike the caption after Edit.
    QCOMPARE(rig.engine.object(0)->record.target(), QStringLiteral("C"));
    QCOMPARE(rig.engine.object(0)->caption, QStringLiteral("C:\\"));
    // Clears the flag so the check below can only pass because of the Edit.
    rig.project.setModified(false);

    QString title;
    QString shownMb;
    rig.edit(0, [&] {
        title = rig.params.windowTitle();
        shownMb = rig.params.MinFreeEdit->text();
        // One minute and 30 seconds gives "1:30" and 60 + 30 = 90 s, i.e. 90000 ms on the timer.
        type(rig.params.IntervalMinEdit, 1);
        type(rig.params.IntervalSecEdit, 30);
        type(rig.params.MinFreeEdit, QStringLiteral("512.25"));
    });
    QCOMPARE(title, QStringLiteral("Disk Space Options"));
    // The default minimum of 80 megabytes from the Add is shown as "80" on Edit.
    QCOMPARE(shownMb, QStringLiteral("80"));
    const ObserverObject *o = rig.engine.object(0);
    // The caption is the box's text as entered: the bare letter.
    QCOMPARE(o->caption, QStringLiteral("C"));
    QCOMPARE(o->record.params<DiskSpaceParams>()->MinFreeMb, 512.25);
    QCOMPARE(o->record.Kind, qint32(okDiskSpace));
    QCOMPARE(o->interval, QStringLiteral("1:30"));
    QCOMPARE(rig.engine.intervalMs(0), 90000);
    QVERIFY(rig.engine.isTimed(0));
    QVERIFY(rig.project.isModified());
    // Two tests of the same target: one when the Add stored the object, one after the Edit's OK.
    QCOMPARE(rig.tested(okDiskSpace), (QStringList{"C", "C"}));

    // The megabytes show in their shortest form on the next Edit.
    rig.edit(0, [&] { shownMb = rig.params.MinFreeEdit->text(); });
    QCOMPARE(shownMb, QStringLiteral("512.25"));

    // Edit captions by kind: a URL shows what was stored (cut to 255
    // characters), a connection string never shows its password.
    ObserverRecord url = Records::newRecord(okUrl);
    // An empty caption. The Edit below sets the caption from the entered URL.
    rig.engine.AppendObject(url, QString());
    const QString longUrl = QStringLiteral("http://127.0.0.1/") + QString(300, QLatin1Char('a'));
    rig.edit(1, [&] {
        title = rig.params.windowTitle();
        // setText puts the 300-character URL in at once instead of typing it key by key.
        rig.params.UrlEdit->setText(longUrl);
    });
    QCOMPARE(title, QStringLiteral("URL Options"));
    QCOMPARE(rig.engine.object(1)->record.target(), longUrl.left(255));
    QCOMPARE(rig.engine.object(1)->caption, longUrl.left(255));

    ObserverRecord db = Records::newRecord(okDatabase);
    rig.engine.AppendObject(db, QString());
    rig.edit(2, [&] {
        title = rig.params.windowTitle();
        // An ODBC-style string, whose password key is PWD. It must also be kept out of the
        // caption.
        type(rig.params.ConnectionEdit, QStringLiteral("Driver=SQLite3;Database=/tmp/a.db;PWD=topsecret"));
    });
    QCOMPARE(title, QStringLiteral("Database Options"));
    QCOMPARE(rig.engine.object(2)->record.target(), QStringLiteral("Driver=SQLite3;Database=/tmp/a.db;PWD=topsecret"));
    // The record keeps the real password. Only the caption, which the list shows, hides it, and
    // its start up to the password key is unchanged.
    QVERIFY(!rig.engine.object(2)->caption.contains(QStringLiteral("topsecret")));
    QVERIFY(rig.engine.object(2)->caption.startsWith(QStringLiteral("Driver=SQLite3;Database=/tmp/a.db;")));

    // An AlertWhen the list cannot show (from a file) survives an Edit.
    ObserverRecord cmp = Records::newRecord(okCompareFiles);
    // Index 9 lies beyond the five entries the combo box holds.
    cmp.params<CompareFilesParams>()->AlertWhen = 9;
    rig.engine.AppendObject(cmp, QString());
    // The Edit changes another field and never touches the combo box, which must not overwrite the
    // stored 9 with an index it can show.
    rig.edit(3, [&] { type(rig.params.FirstFileEdit, QStringLiteral("/etc/hosts")); });
    QCOMPARE(rig.engine.object(3)->record.params<CompareFilesParams>()->AlertWhen, 9);
}

// Edit with no selected row shows an error message instead of the dialog, and nothing is tested or
// modified.
void TestObjectDialogs::editWithoutSelectionSaysSo()
{
    Rig rig;
    ObserverRecord rec = Records::newRecord(okPing);
    rec.setTarget(QStringLiteral("127.0.0.1"));
    rig.engine.AppendObject(rec, QStringLiteral("127.0.0.1"));
    bool dialogOpened = false;
    // A zero-delay timer fires on the next pass of the event loop. If the dialog were open by
    // then, it would see it visible; otherwise it fires inside the qWait below.
    QTimer::singleShot(0, [&] { dialogOpened = rig.params.isVisible(); });
    rig.commands.EditItemToolButtonClick(-1);
    QTest::qWait(20);
    QVERIFY(!dialogOpened);
    // Exactly one prompt: a plain message titled "Error".
    QCOMPARE(rig.prompt.shown.size(), 1);
    QCOMPARE(rig.prompt.shown.at(0).kind, QStringLiteral("message"));
    QCOMPARE(rig.prompt.shown.at(0).title, QStringLiteral("Error"));
    QCOMPARE(rig.prompt.shown.at(0).text, QStringLiteral("Have not selected line"));
    // The only test is the one run by AppendObject.
    QCOMPARE(rig.tested(okPing).size(), 1);
    QVERIFY(!rig.project.isModified());
}

void TestObjectDialogs::editChoosesProfileAndSchedule_data()
{
    QTest::addColumn<QString>("profile");  // the object's AlertProfileName
    QTest::addColumn<QString>("schedule"); // its ScheduleName
    QTest::addColumn<QString>(
        "inEditor"); // what the user does in both editors: "" nothing, "-" clears, a name selects it
    QTest::addColumn<QString>("preProfile"); // selection shown when the dialog opened
    QTest::addColumn<QString>("preSchedule");
    QTest::addColumn<QString>("afterProfile");
    QTest::addColumn<QString>("afterSchedule");

    // An object whose names the lists hold: shown selected, and kept when the editors are not
    // opened.
    QTest::newRow("kept as is") << "Alpha"
                                << "Weekend"
                                << ""
                                << "Alpha"
                                << "Weekend"
                                << "Alpha"
                                << "Weekend";
    // Matching ignores case. The selection shows the lists' spelling, and that spelling is what OK
    // stores.
    QTest::newRow("matched ignoring case") << "beta"
                                           << "WORKDAYS"
                                           << ""
                                           << "Beta"
                                           << "Workdays"
                                           << "Beta"
                                           << "Workdays";
    // Both editors are opened and other entries chosen, so the object takes the new names.
    QTest::newRow("another one chosen") << "Alpha"
                                        << "Weekend"
                                        << "Beta|Workdays"
                                        << "Alpha"
                                        << "Weekend"
                                        << "Beta"
                                        << "Workdays";
    // The editors end with nothing selected, yet the object's names are kept rather than cleared.
    QTest::newRow("deleted in the editor") << "Alpha"
                                           << "Weekend"
                                           << "-"
                                           << "Alpha"
                                           << "Weekend"
                                           << "Alpha"
                                           << "Weekend";
    // Names the lists do not hold show no selection, but OK without using the editors keeps them
    // in the record.
    QTest::newRow("names that no longer exist") << "Gone"
                                                << "Vanished"
                                                << ""
                                                << ""
                                                << ""
                                                << "Gone"
                                                << "Vanished";
    // An object without names gets the entries chosen in the editors.
    QTest::newRow("none yet, one chosen") << ""
                                          << ""
                                          << "Alpha|Weekend"
                                          << ""
                                          << ""
                                          << "Alpha"
                                          << "Weekend";
    QTest::newRow("none stays none") << ""
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "";
}

// Opens Edit on a TCP object carrying the row's names, with stale selections planted in both
// pickers. It optionally scripts both editors, then checks what was selected at opening and what
// the record holds after OK.
void TestObjectDialogs::editChoosesProfileAndSchedule()
{
    QFETCH(QString, profile);
    QFETCH(QString, schedule);
    QFETCH(QString, inEditor);
    QFETCH(QString, preProfile);
    QFETCH(QString, preSchedule);
    QFETCH(QString, afterProfile);
    QFETCH(QString, afterSchedule);

    Rig rig;
    ObserverRecord rec = Records::newRecord(okTcpConnect);
    rec.setTarget(QStringLiteral("localhost"));
    rec.AlertProfileName = profile;
    rec.ScheduleName = schedule;
    rig.engine.AppendObject(rec, QStringLiteral("localhost"));
    // A stale selection from earlier use must not count.
    rig.profiles.selected = 1;
    // Both planted indices point at real entries (Beta, Weekend). A dialog that kept them would
    // show a wrong selection in the "none" rows.
    rig.schedules.selected = 1;

    // "-" makes each editor end with nothing selected. select() with an empty name leaves the
    // index at -1.
    if (inEditor == QLatin1String("-")) {
        rig.profiles.whileOpen = [](FakeNamePicker &p) { p.select(QString()); };
        rig.schedules.whileOpen = [](FakeNamePicker &p) { p.select(QString()); };
    } else if (!inEditor.isEmpty()) {
        // "Beta|Workdays" splits into the profile name first and the schedule name second.
        const QStringList names = inEditor.split('|');
        rig.profiles.whileOpen = [n = names.at(0)](FakeNamePicker &p) { p.select(n); };
        rig.schedules.whileOpen = [n = names.at(1)](FakeNamePicker &p) { p.select(n); };
    }
    QString shownProfile, shownSchedule;
    rig.edit(0, [&] {
        shownProfile = rig.profiles.selectedName();
        shownSchedule = rig.schedules.selectedName();
        // The editors open only in rows that script them. The execCount check below relies on
        // this.
        if (!inEditor.isEmpty()) {
            click(rig.params.AlertProfileButton);
            click(rig.params.ScheduleButton);
        }
    });
    QCOMPARE(shownProfile, preProfile);
    QCOMPARE(shownSchedule, preSchedule);
    QCOMPARE(rig.profiles.execCount, inEditor.isEmpty() ? 0 : 1);
    QCOMPARE(rig.engine.object(0)->record.AlertProfileName, afterProfile);
    QCOMPARE(rig.engine.object(0)->record.ScheduleName, afterSchedule);

    // Add takes the selection (cut to 255 characters) or nothing at all.
    rig.profiles.names << QString(300, QLatin1Char('P'));
    // Index 2 is the 300-character name just appended, chosen as if in the profile editor.
    rig.profiles.whileOpen = [](FakeNamePicker &p) { p.selected = 2; };
    // Removes the schedule hook left from the row above. The Add below does not open the schedule
    // editor.
    rig.schedules.whileOpen = nullptr;
    rig.add(0, 1, [&] {
        type(rig.params.TcpHostEdit, QStringLiteral("127.0.0.1"));
        click(rig.params.AlertProfileButton);
    });
    QCOMPARE(rig.engine.count(), 2);
    // The name stored by Add is cut to its first 255 characters.
    QCOMPARE(rig.engine.object(1)->record.AlertProfileName, QString(255, QLatin1Char('P')));
    QVERIFY(rig.engine.object(1)->record.ScheduleName.isEmpty());
}

// The Enabled check box maps onto the record's Enabled flag, in Add and in Edit. The flag decides
// whether the engine times the object.
void TestObjectDialogs::enabledIsTheCheckMark()
{
    Rig rig;
    // A disabled object from a project file: Edit shows it unticked, and
    // the flag stays off; its timer never runs.
    ObserverRecord off = Records::newRecord(okPing);
    off.setTarget(QStringLiteral("127.0.0.2"));
    off.Enabled = false;
    rig.engine.AppendObject(off, QStringLiteral("127.0.0.2"));
    // A disabled object added from a record gets no timer.
    QVERIFY(!rig.engine.isTimed(0));
    bool checked = true;
    QString caption;
    rig.edit(0, [&] {
        checked = rig.params.StatusCheckBox->isChecked();
        caption = rig.params.StatusCheckBox->text();
        // A QVERIFY inside the callback returns only from the lambda on failure. The checks that
        // matter are made after the Edit returns.
        QVERIFY(rig.params.StatusCheckBox->isEnabled());
        type(rig.params.CommentEdit, QStringLiteral("still off"));
    });
    QVERIFY(!checked);
    // The caption follows the unticked state at load time too, not only after clicks.
    QCOMPARE(caption, QStringLiteral("Disabled"));
    QVERIFY(!rig.engine.object(0)->record.Enabled);
    QVERIFY(!rig.engine.isTimed(0));

    // Nothing leaks into the next Add: a new object starts ticked, and
    // unticking it creates it disabled.
    rig.add(0, 0, [&] {
        // Read before any click, so it shows the state the Add starts in, after the Edit of a
        // disabled object.
        checked = rig.params.StatusCheckBox->isChecked();
        type(rig.params.PingHostEdit, QStringLiteral("127.0.0.3"));
    });
    QVERIFY(checked);
    QVERIFY(rig.engine.object(1)->record.Enabled);
    QVERIFY(rig.engine.isTimed(1));
    rig.add(0, 0, [&] {
        type(rig.params.PingHostEdit, QStringLiteral("127.0.0.4"));
        click(rig.params.StatusCheckBox);
    });
    QVERIFY(!rig.engine.object(2)->record.Enabled);
    QVERIFY(!rig.engine.isTimed(2));

    // Unticking in Edit stops the object's timer; ticking starts it again.
    rig.edit(1, [&] { click(rig.params.StatusCheckBox); });
    // Unticking in Edit both clears the flag and stops the timer.
    QVERIFY(!rig.engine.object(1)->record.Enabled);
    QVERIFY(!rig.engine.isTimed(1));
    rig.edit(1, [&] {
        checked = rig.params.StatusCheckBox->isChecked();
        click(rig.params.StatusCheckBox);
    });
    // The dialog shows the stored disabled state at the start of this Edit, before the click ticks
    // it.
    QVERIFY(!checked);
    QVERIFY(rig.engine.object(1)->record.Enabled);
    QVERIFY(rig.engine.isTimed(1));
}

// One row per kind with a required text box. Each row leaves that box empty or blank, and names
// the error text and the box that must get the focus.
void TestObjectDialogs::emptyTargetIsRefused_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("position");
    QTest::addColumn<Fill>("fill"); // everything but the box left empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("box"); // the box that gets the focus
    // Types nothing at all, so the target box keeps the empty text it starts with in an Add.
    const Fill nothing = [](Rig &) {};
    QTest::newRow("Ping") << 0 << 0 << nothing << "Enter the host name or IP address to test."
                          << "PingHostEdit";
    // Three spaces count as an empty host.
    QTest::newRow("TCP, blanks only") << 0 << 1 << Fill([](Rig &r) { type(r.params.TcpHostEdit, QStringLiteral("   ")); })
                                      << "Enter the host name or IP address to test."
                                      << "TcpHostEdit";
    QTest::newRow("URL") << 0 << 2 << nothing << "Enter the address of the page to request."
                         << "UrlEdit";
    // Clears the Disk Space target explicitly, whatever the panel put into it.
    QTest::newRow("Disk space") << 1 << 0 << Fill([](Rig &r) { type(r.params.DiskEdit, QString()); })
                                << "Enter the mount point or a folder of the volume to test."
                                << "DiskEdit";
    QTest::newRow("File present") << 1 << 2 << nothing << "Enter the file or folder to test."
                                  << "PresentTargetEdit";
    // The first file is given, so the refusal must name the second box and not the first.
    QTest::newRow("Compare, second file empty")
        << 1 << 3 << Fill([](Rig &r) { type(r.params.FirstFileEdit, QStringLiteral("/etc/hosts")); })
        << "Enter the second file to compare."
        << "SecondFileEdit";
    QTest::newRow("Database") << 2 << 0 << nothing << "Enter the connection string of the database."
                              << "ConnectionEdit";
}

// Clicks OK with the row's box empty, records whether the dialog stayed open and where the cursor
// went, and then cancels.
void TestObjectDialogs::emptyTargetIsRefused()
{
    QFETCH(int, tab);
    QFETCH(int, position);
    QFETCH(Fill, fill);
    QFETCH(QString, message);
    QFETCH(QString, box);
    Rig rig;
    bool stayedOpen = false;
    QString focused;
    whenModal(&rig.wizard, [&] {
        pickKind(rig.wizard, tab, position);
        click(rig.wizard.OKButton);
    });
    whenModal(&rig.params, [&] {
        fill(rig);
        click(rig.params.OKButton);
        // Read right after OK. The refusal keeps the dialog open instead of closing it.
        stayedOpen = rig.params.isVisible();
        if (QWidget *w = rig.params.focusWidget())
            focused = w->objectName();
        click(rig.params.CancelButton);
    });
    rig.commands.Add1Click();
    QVERIFY(stayedOpen);
    QCOMPARE(focused, box);
    // Exactly one message, the row's text, so no other check fired before this one.
    QCOMPARE(rig.prompt.texts(), QStringList{message});
    QCOMPARE(rig.prompt.shown.constFirst().title, QStringLiteral("Error"));
    QCOMPARE(rig.engine.count(), 0); // nothing was created
}

// The warning label below the interval boxes tracks the value 0:0 as it is typed. Clicking OK with
// 0:0 still creates the object.
void TestObjectDialogs::zeroIntervalWarning()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    // The warning shows exactly while the interval is 0:0, in Add and Edit.
    bool atFive = true, atZero = false, atSecond = true, editOfZero = false;
    rig.add(0, 0, [&] {
        // The default interval is 5 minutes 0 seconds, so no warning.
        atFive = f.IntervalWarningLabel->isVisible();
        type(f.PingHostEdit, QStringLiteral("127.0.0.1"));
        // Minutes 0 and seconds still 0 gives 0:0, and the warning appears.
        type(f.IntervalMinEdit, 0);
        atZero = f.IntervalWarningLabel->isVisible();
        // 0:30 hides the warning again.
        type(f.IntervalSecEdit, 30);
        atSecond = f.IntervalWarningLabel->isVisible();
        // Back to 0:0 before the OK click, so the object is created with a zero interval.
        type(f.IntervalSecEdit, 0);
    });
    QVERIFY(!atFive);
    QVERIFY(atZero);
    QVERIFY(!atSecond);
    QVERIFY(f.IntervalWarningLabel->text().contains(QLatin1String("never tested by the timer")));
    // A warning, not a refusal: the 0:0 object exists, and its Edit warns.
    QCOMPARE(rig.engine.count(), 1);
    QCOMPARE(rig.engine.object(0)->record.IntervalMin, 0);
    QCOMPARE(rig.engine.object(0)->record.IntervalSec, 0);
    rig.edit(0, [&] { editOfZero = f.IntervalWarningLabel->isVisible(); });
    QVERIFY(editOfZero);
}

void TestObjectDialogs::attachedNamesAreShown()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    // Both name labels joined with '|', so one comparison covers the profile and the schedule.
    auto shown = [&] { return f.AlertProfileNameLabel->text() + QLatin1Char('|') + f.ScheduleNameLabel->text(); };
    QString atAdd, afterEditor;
    rig.profiles.whileOpen = [](FakeNamePicker &p) { p.selected = 1; }; // Beta chosen in the editor
    // The profile editor is opened after the host is typed. The label must change to the editor's
    // choice at once, before OK.
    rig.add(0, 0, [&] {
        atAdd = shown();
        type(f.PingHostEdit, QStringLiteral("127.0.0.1"));
        click(f.AlertProfileButton);
        afterEditor = shown();
    });
    // With nothing attached, each label reads "none".
    QCOMPARE(atAdd, QStringLiteral("Alert profile: none|Schedule: none"));
    QCOMPARE(afterEditor, QStringLiteral("Alert profile: Beta|Schedule: none"));
    QCOMPARE(rig.engine.object(0)->record.AlertProfileName, QStringLiteral("Beta"));

    // Edit shows the object's names: one the list holds, and one it no
    // longer holds (kept by Edit, so shown as well).
    ObserverRecord r = Records::newRecord(okPing);
    r.setTarget(QStringLiteral("127.0.0.2"));
    // Stored in lower case. The label shows the list's spelling "Alpha", while "Removed nights",
    // which the list lacks, is shown as stored.
    r.AlertProfileName = QStringLiteral("alpha");
    r.ScheduleName = QStringLiteral("Removed nights");
    rig.engine.AppendObject(r, QStringLiteral("127.0.0.2"));
    QString atEdit;
    rig.edit(1, [&] { atEdit = shown(); });
    QCOMPARE(atEdit, QStringLiteral("Alert profile: Alpha|Schedule: Removed nights"));
    QCOMPARE(rig.engine.object(1)->record.ScheduleName, QStringLiteral("Removed nights"));
}

// Add starts from the chosen kind's defaults, even right after an Edit or an Add that filled the
// same or other boxes. Each time the cursor starts in the target box.
void TestObjectDialogs::addStartsFromTheKindsDefaults()
{
    Rig rig;
    ObserverRecord cmp = Records::newRecord(okCompareFiles);
    cmp.setTarget(QStringLiteral("/etc/hosts"));
    cmp.params<CompareFilesParams>()->SecondFile = QStringLiteral("/etc/hostname");
    // Every field here differs from the Compare files defaults, so any value carried over into the
    // later Add shows up.
    cmp.params<CompareFilesParams>()->AlertWhen = 3;
    cmp.IntervalMin = 12;
    cmp.Comment = QStringLiteral("from the edit");
    cmp.AlertProfileName = QStringLiteral("Alpha");
    cmp.Enabled = false;
    rig.engine.AppendObject(cmp, QStringLiteral("/etc/hosts"));
    // Edit shows the object's own values, the cursor in its target.
    QString editFirst, editFocus;
    rig.edit(0, [&] {
        editFirst = rig.params.FirstFileEdit->text();
        editFocus = rig.focused();
    });
    QCOMPARE(editFirst, QStringLiteral("/etc/hosts"));
    QCOMPARE(editFocus, QStringLiteral("FirstFileEdit"));

    // Add starts from the kind's defaults, not from what Edit left.
    QString first = QStringLiteral("unset"), second, comment, focus;
    // Sentinels: -1 can't be a minutes value or a combo index the dialog shows after loading, so
    // the checks fail if the callback never ran.
    int alertWhen = -1, minutes = -1;
    bool enabled = false;
    QString profile = QStringLiteral("unset");
    rig.add(1, 3, [&] {
        first = rig.params.FirstFileEdit->text();
        second = rig.params.SecondFileEdit->text();
        comment = rig.params.CommentEdit->text();
        minutes = rig.params.IntervalMinEdit->value();
        alertWhen = rig.params.AlertWhenComboBox->currentIndex();
        enabled = rig.params.StatusCheckBox->isChecked();
        profile = rig.profiles.selectedName();
        focus = rig.focused();
        type(rig.params.FirstFileEdit, QStringLiteral("/etc/passwd"));
        type(rig.params.SecondFileEdit, QStringLiteral("/etc/group"));
    });
    QCOMPARE(first, QString());
    QCOMPARE(second, QString());
    QCOMPARE(comment, QString());
    // Five minutes is the default interval, as in firstUseValues.
    QCOMPARE(minutes, 5);
    QCOMPARE(alertWhen, 0);
    QVERIFY(enabled);
    QCOMPARE(profile, QString());
    QCOMPARE(focus, QStringLiteral("FirstFileEdit"));
    QCOMPARE(rig.engine.count(), 2);

    // A second Add of another kind after an Add: its defaults too.
    QString host = QStringLiteral("unset"), port;
    rig.add(0, 1, [&] {
        host = rig.params.TcpHostEdit->text();
        port = rig.params.PortEdit->text();
        focus = rig.focused();
        type(rig.params.TcpHostEdit, QStringLiteral("127.0.0.1"));
        type(rig.params.PortEdit, 22);
    });
    rig.addThen(0, 1, [&] {
        host = rig.params.TcpHostEdit->text();
        port = rig.params.PortEdit->text();
        click(rig.params.CancelButton);
    });
    QCOMPARE(host, QString());
    // 56 is the port box's default from firstUseValues.
    QCOMPARE(port, QStringLiteral("56"));
    QCOMPARE(focus, QStringLiteral("TcpHostEdit"));
    // The cancelled Add left the count at three.
    QCOMPARE(rig.engine.count(), 3);
}

// Return in the target box acts as OK. With the box empty it is refused like an OK click; once a
// host is typed it creates the object.
void TestObjectDialogs::enterInAnEmptyTargetCreatesNothing()
{
    Rig rig;
    bool stayedOpen = false;
    whenModal(&rig.wizard, [&] {
        pickKind(rig.wizard, 0, 0);
        click(rig.wizard.OKButton);
    });
    whenModal(&rig.params, [&] {
        // Return in an empty host box triggers the same refusal message as OK, and the dialog
        // stays open.
        QTest::keyClick(rig.params.PingHostEdit, Qt::Key_Return);
        stayedOpen = rig.params.isVisible();
        // Typed and Enter again: created.
        QTest::keyClicks(rig.params.PingHostEdit, QStringLiteral("127.0.0.1"));
        // The box was empty, so the typed characters are its whole text, and this Return closes
        // the dialog with the object created.
        QTest::keyClick(rig.params.PingHostEdit, Qt::Key_Return);
    });
    rig.commands.Add1Click();
    QVERIFY(stayedOpen);
    // One message only: the second Return found the host filled.
    QCOMPARE(rig.prompt.texts(), QStringList{QStringLiteral("Enter the host name or IP address to test.")});
    QCOMPARE(rig.engine.count(), 1);
    QCOMPARE(rig.engine.object(0)->record.target(), QStringLiteral("127.0.0.1"));
}

void TestObjectDialogs::numbersOutsideTheirRangeAreRefused_data()
{
    QTest::addColumn<Fill>("fill"); // the target given and one number typed
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("box");
    // Builds one row's fill for a TCP object with the given port. Each row refuses exactly one
    // value while the host is valid.
    const auto tcp = [](int port) {
        return Fill([port](Rig &r) {
            type(r.params.TcpHostEdit, QStringLiteral("127.0.0.1"));
            type(r.params.PortEdit, port);
        });
    };
    // The message quotes the value as typed, so 99999 appears in it.
    QTest::newRow("port 99999") << tcp(99999) << "The port must be a number from 1 to 65535: \"99999\" is not."
                                << "PortEdit";
    QTest::newRow("port 0") << tcp(0) << "The port must be a number from 1 to 65535: \"0\" is not."
                            << "PortEdit";
    QTest::newRow("port -1") << tcp(-1) << "The port must be a number from 1 to 65535: \"-1\" is not."
                             << "PortEdit";
    // One past the 9999 minutes that IntervalMinEdit allows.
    QTest::newRow("minutes 10000") << Fill([](Rig &r) {
        type(r.params.TcpHostEdit, QStringLiteral("127.0.0.1"));
        type(r.params.IntervalMinEdit, 10000);
    }) << "The minutes of \"Test every\" must be a number from 0 to 9999: \"10000\" is not."
       << "IntervalMinEdit";
    // One past the 59 seconds that IntervalSecEdit allows.
    QTest::newRow("seconds 60") << Fill([](Rig &r) {
        type(r.params.TcpHostEdit, QStringLiteral("127.0.0.1"));
        type(r.params.IntervalSecEdit, 60);
    }) << "The seconds of \"Test every\" must be a number from 0 to 59: \"60\" is not."
       << "IntervalSecEdit";
}

// Clicks OK with the row's out-of-range number, then checks that the dialog stayed open, the focus
// went to the refused box, and the row's one message was shown. It then cancels, so nothing is
// created.
void TestObjectDialogs::numbersOutsideTheirRangeAreRefused()
{
    QFETCH(Fill, fill);
    QFETCH(QString, reason);
    QFETCH(QString, box);
    Rig rig;
    bool stayedOpen = false;
    QString focused;
    rig.addThen(0, 1, [&] {
        fill(rig);
        click(rig.params.OKButton);
        stayedOpen = rig.params.isVisible();
        focused = rig.focused();
        click(rig.params.CancelButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(focused, box);
    QCOMPARE(rig.prompt.texts(), QStringList{reason});
    QCOMPARE(rig.prompt.shown.constFirst().title, QStringLiteral("Error"));
    QCOMPARE(rig.engine.count(), 0);
}

// Keys a number box cannot take are refused with a reason the box keeps. Values at the top of
// their ranges pass OK and reach the record.
void TestObjectDialogs::numbersWithinTheirRangeAndKeysRefusedAloud()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    QString afterLetters, letterReason, afterTooLong, tooLongReason;
    rig.add(0, 1, [&] {
        type(f.TcpHostEdit, QStringLiteral("127.0.0.1"));
        // A letter is not taken, and the box says why.
        f.PortEdit->setFocus();
        // selectAll with no Backspace, so each letter would replace the selected "56" if the box
        // accepted it.
        f.PortEdit->selectAll();
        QTest::keyClicks(f.PortEdit, QStringLiteral("abc"));
        // Still "56": the letters were refused, and lastRefusedKey holds the reason.
        afterLetters = f.PortEdit->text();
        letterReason = f.PortEdit->lastRefusedKey();
        // 65535 is the top of the port range and is stored as typed.
        type(f.PortEdit, 65535);
        // 9999 minutes are taken; a digit beyond what the record holds is
        // refused aloud, not dropped in silence.
        type(f.IntervalMinEdit, 9999);
        // Selects the seconds before typing, so the first digit replaces them.
        f.IntervalSecEdit->setFocus();
        f.IntervalSecEdit->selectAll();
        // Eleven nines are typed. The test requires the box to start with nine of them, and the
        // refusal reason to give the seconds' range.
        QTest::keyClicks(f.IntervalSecEdit, QStringLiteral("99999999999"));
        afterTooLong = f.IntervalSecEdit->text();
        tooLongReason = f.IntervalSecEdit->lastRefusedKey();
        // Replaces the over-long seconds with a valid value, so OK succeeds.
        type(f.IntervalSecEdit, 30);
    });
    QCOMPARE(afterLetters, QStringLiteral("56"));
    QCOMPARE(letterReason, QStringLiteral("The port takes digits only."));
    QVERIFY2(afterTooLong.startsWith(QLatin1String("999999999")), qPrintable(afterTooLong));
    QCOMPARE(tooLongReason, QStringLiteral("The seconds of \"Test every\" must be a number from 0 to 59."));
    QCOMPARE(rig.engine.count(), 1);
    const ObserverRecord &rec = rig.engine.object(0)->record;
    QCOMPARE(rec.params<TcpConnectParams>()->Port, 65535);
    QCOMPARE(rec.IntervalMin, 9999);
    QCOMPARE(rec.IntervalSec, 30);
    // The interval column shows minutes and seconds separated by a colon, with the minutes not
    // capped to two digits.
    QCOMPARE(rig.engine.object(0)->interval, QStringLiteral("9999:30"));
}

void TestObjectDialogs::storedNumbersOutOfRangeAreShownThenRefused()
{
    // An older file's port of 70000 and proxy port of -5: Edit shows them
    // as stored, OK refuses them, Cancel leaves the object as it was.
    Rig rig;
    // Values are set straight into the records, so they bypass the dialog's range checks. This is
    // how the test gets numbers outside the ranges into the objects.
    ObserverRecord tcp = Records::newRecord(okTcpConnect);
    tcp.setTarget(QStringLiteral("127.0.0.1"));
    tcp.params<TcpConnectParams>()->Port = 70000;
    rig.engine.AppendObject(tcp, QStringLiteral("127.0.0.1"));
    ObserverRecord url = Records::newRecord(okUrl);
    url.setTarget(QStringLiteral("http://127.0.0.1/"));
    url.params<UrlParams>()->ProxyServer = QStringLiteral("127.0.0.1");
    url.params<UrlParams>()->ProxyPort = -5;
    rig.engine.AppendObject(url, QStringLiteral("http://127.0.0.1/"));

    QString shownPort, shownProxyPort;
    // The first OK is refused because of the port. The Cancel then leaves the stored 70000 as it
    // was.
    rig.editThen(0, [&] {
        shownPort = rig.params.PortEdit->text();
        click(rig.params.OKButton);
        click(rig.params.CancelButton);
    });
    rig.editThen(1, [&] {
        shownProxyPort = rig.params.ProxyPortEdit->text();
        // This OK is refused for the proxy port, because a proxy server is set.
        click(rig.params.OKButton);
        // Without a proxy server the proxy port does not count.
        type(rig.params.ProxyServerEdit, QString());
        // The proxy server box is now empty, so the same -5 no longer blocks OK and the Edit is
        // stored.
        click(rig.params.OKButton);
    });
    QCOMPARE(shownPort, QStringLiteral("70000"));
    QCOMPARE(shownProxyPort, QStringLiteral("-5"));
    // Two messages in order, one for each refused OK, each quoting the value shown.
    QCOMPARE(rig.prompt.texts(),
             (QStringList{QStringLiteral("The port must be a number from 1 to 65535: \"70000\" is not."),
                          QStringLiteral("The proxy port must be a number from 1 to 65535: \"-5\" is not.")}));
    // The cancelled Edit kept the stored port.
    QCOMPARE(rig.engine.object(0)->record.params<TcpConnectParams>()->Port, 70000);
    QCOMPARE(rig.engine.object(1)->record.params<UrlParams>()->ProxyServer, QString());
}

// One row per URL kind: no scheme answered Yes or No, a scheme that can be requested, and one that
// cannot.
void TestObjectDialogs::urlWithoutASchemeIsOfferedHttp_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("answers"); // to the questions, in order
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("stored"); // empty: nothing created
    const QString question =
        QStringLiteral("The URL \"%1\" does not say how to request it. Add \"http://\" in front of it?");
    QTest::newRow("yes adds it") << "127.0.0.1:8080/" << QList<int>{UserPrompt::Yes}
                                 << QStringList{question.arg(QStringLiteral("127.0.0.1:8080/"))}
                                 << "http://127.0.0.1:8080/";
    // No leaves the dialog open with nothing created.
    QTest::newRow("no keeps editing") << "127.0.0.1:8080/" << QList<int>{UserPrompt::No}
                                      << QStringList{question.arg(QStringLiteral("127.0.0.1:8080/"))} << "";
    // A URL that has a scheme is taken without a question.
    QTest::newRow("with a scheme: no question") << "https://127.0.0.1/" << QList<int>{} << QStringList{}
                                                << "https://127.0.0.1/";
    QTest::newRow("a scheme that cannot be requested") << "ftp://127.0.0.1/" << QList<int>{} << QStringList{}
                                                       << "";
}

// Types the row's URL and clicks OK, answering any question from the queue. It cancels if the
// dialog stays open. Questions and other prompts are then checked apart.
void TestObjectDialogs::urlWithoutASchemeIsOfferedHttp()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, shown);
    QFETCH(QString, stored);
    Rig rig;
    // The answers are queued before the dialog opens, and the prompt hands them out in order to
    // each question the code asks.
    for (int a : answers)
        rig.prompt.answers.enqueue(UserPrompt::Answer(a));
    bool closed = false;
    rig.addThen(0, 2, [&] {
        type(rig.params.UrlEdit, typed);
        click(rig.params.OKButton);
        // Read right after OK. A closed dialog means the URL was taken, possibly after the
        // question.
        closed = !rig.params.isVisible();
        if (!closed)
            click(rig.params.CancelButton);
    });
    QCOMPARE(closed, !stored.isEmpty());
    QStringList questions, errors;
    for (const auto &s : rig.prompt.shown)
        (s.kind == QLatin1String("confirm") ? questions : errors) << s.text;
    QCOMPARE(questions, shown);
    if (stored.isEmpty()) {
        QCOMPARE(rig.engine.count(), 0);
        // Only a URL with a scheme expects a refusal message. The "No" row refuses through the
        // question alone.
        if (typed.contains(QLatin1String("://"))) { // refused with the reason
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].startsWith(QStringLiteral("The URL \"%1\" cannot be requested: ").arg(typed)),
                     qPrintable(errors[0]));
        }
    } else {
        QVERIFY(errors.isEmpty());
        QCOMPARE(rig.engine.count(), 1);
        QCOMPARE(rig.engine.object(0)->record.target(), stored);
        QCOMPARE(rig.engine.object(0)->caption, stored);
    }
}

// The URL panel's folded advanced checks are stored in the record's ExtraSettings. The section is
// opened when OK refuses one of its values, and keys the dialog does not know are kept.
void TestObjectDialogs::urlAdvancedChecks()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    // Untouched: folded away, and the object stores nothing beyond its record.
    bool foldedAtAdd = false;
    rig.add(0, 2, [&] {
        foldedAtAdd = f.AdvancedBox->isHidden();
        type(f.UrlEdit, QStringLiteral("http://127.0.0.1/"));
    });
    QVERIFY(foldedAtAdd);
    QVERIFY(rig.engine.object(0)->record.ExtraSettings.isEmpty());

    // A status list that does not parse is refused with the reason, the
    // expander opened on it; then every check is set.
    QString refusedFocus;
    // Starts false, so only a refusal that actually showed the section passes.
    bool shownWhenRefused = false;
    rig.edit(0, [&] {
        click(f.AdvancedButton);
        // "200-abc" cannot be read as a list of status codes, so OK refuses it.
        type(f.StatusCodesEdit, QStringLiteral("200-abc"));
        click(f.AdvancedButton); // folded again: the refusal opens it
        // This OK is refused, and the refusal must open the folded section and put the cursor in
        // the status box.
        click(f.OKButton);
        shownWhenRefused = !f.AdvancedBox->isHidden();
        refusedFocus = rig.focused();
        type(f.StatusCodesEdit, QStringLiteral("200-299,401"));
        type(f.KeywordEdit, QStringLiteral("Fatal error"));
        // Index 1 of the keyword mode stores keywordAbsent as true, as the check below expects.
        f.KeywordModeBox->setCurrentIndex(1);
        // Ticks each option before typing its number, so the number is stored with it.
        click(f.CertDaysCheckBox);
        type(f.CertDaysEdit, 10);
        click(f.SlowerCheckBox);
        type(f.SlowerEdit, 800);
    });
    QVERIFY(shownWhenRefused);
    QCOMPARE(refusedFocus, QStringLiteral("StatusCodesEdit"));
    // One prompt in all: the refusal of "200-abc". The OK that closes the dialog raised nothing.
    QCOMPARE(rig.prompt.shown.size(), 1);
    QVERIFY2(rig.prompt.shown[0].text.startsWith(QLatin1String("Accepted status codes: ")),
             qPrintable(rig.prompt.shown[0].text));
    // Reads the stored settings back through UrlChecks::fromMap, as the probe side would.
    const UrlChecks checks = UrlChecks::fromMap(rig.engine.object(0)->record.ExtraSettings);
    QCOMPARE(checks.status.toString(), QStringLiteral("200-299,401"));
    QCOMPARE(checks.keyword, QStringLiteral("Fatal error"));
    QVERIFY(checks.keywordAbsent);
    QCOMPARE(checks.certDays, 10);
    QCOMPARE(checks.slowerMs, 800);

    // Edit shows them unfolded; clearing them all stores nothing again,
    // and a key of a later version is left alone.
    rig.engine.object(0)->record.ExtraSettings.insert(QStringLiteral("url.later"), QStringLiteral("x"));
    // The section opens by itself on Edit when the object has advanced checks.
    bool unfolded = false;
    QString keyword;
    rig.edit(0, [&] {
        unfolded = !f.AdvancedBox->isHidden();
        keyword = f.KeywordEdit->text();
        type(f.StatusCodesEdit, QString());
        type(f.KeywordEdit, QString());
        // Unticking both options, after emptying the two text boxes, clears every advanced check.
        click(f.CertDaysCheckBox);
        click(f.SlowerCheckBox);
    });
    QVERIFY(unfolded);
    QCOMPARE(keyword, QStringLiteral("Fatal error"));
    // Only the unknown key is left: clearing the checks removed their keys and nothing else.
    QCOMPARE(rig.engine.object(0)->record.ExtraSettings,
             (QMap<QString, QString>{{QStringLiteral("url.later"), QStringLiteral("x")}}));
}

// Ping's echo count and allowed loss live in ExtraSettings. At the default of one echo nothing
// extra is stored, and the loss box is disabled.
void TestObjectDialogs::pingEchoes()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    bool lossAtOne = true;
    int echoesAtAdd = -1;
    rig.add(0, 0, [&] {
        // Read as the Add opens, before anything is typed.
        echoesAtAdd = f.EchoesEdit->value();
        lossAtOne = f.AllowedLossEdit->isEnabled();
        type(f.PingHostEdit, QStringLiteral("127.0.0.1"));
    });
    QCOMPARE(echoesAtAdd, 1);
    QVERIFY(!lossAtOne); // one echo is lost or not
    QVERIFY(rig.engine.object(0)->record.ExtraSettings.isEmpty());

    QString refused;
    rig.edit(0, [&] {
        type(f.EchoesEdit, 21);
        // 21 is one past the allowed 20 echoes, so this OK is refused and the dialog stays open.
        click(f.OKButton);
        // value(0) gives an empty string if no prompt was shown, so a missing refusal fails the
        // comparison below.
        refused = rig.prompt.texts().value(0);
        type(f.EchoesEdit, 5);
        // With five echoes the loss box is enabled and takes a percentage.
        type(f.AllowedLossEdit, 40);
    });
    QCOMPARE(refused, QStringLiteral("The echoes per test must be a number from 1 to 20: \"21\" is not."));
    const PingChecks checks = PingChecks::fromMap(rig.engine.object(0)->record.ExtraSettings);
    QCOMPARE(checks.echoes, 5);
    QCOMPARE(checks.allowedLossPercent, 40);
    // Edit shows them.
    int echoes = 0, loss = 0;
    rig.edit(0, [&] {
        echoes = f.EchoesEdit->value();
        loss = f.AllowedLossEdit->value();
        // Going back to one echo is stored as well, as the check below shows.
        type(f.EchoesEdit, 1);
    });
    QCOMPARE(echoes, 5);
    QCOMPARE(loss, 40);
    QVERIFY(PingChecks::fromMap(rig.engine.object(0)->record.ExtraSettings).echoes == 1);
}

// The fourth Internet icon adds a DNS object. Its name, record type, expected answer and server
// are stored in ExtraSettings, and the server is checked before the object is created.
void TestObjectDialogs::dnsRecordKind()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    // The wizard's fourth Internet icon; its own panel and caption.
    QString caption, panel, focus;
    QStringList types;
    QString badServer;
    rig.add(0, 3, [&] {
        caption = f.windowTitle();
        // Reads the name of whichever panel the dialog shows, rather than assuming the DNS kind's
        // number.
        panel = f.panel(f.shownKind())->objectName();
        focus = rig.focused();
        for (int i = 0; i < f.DnsTypeComboBox->count(); ++i)
            types << f.DnsTypeComboBox->itemText(i);
        type(f.DnsNameEdit, QStringLiteral("www.example.test"));
        // Chooses MX by its text, so the test does not depend on its position in the list.
        f.DnsTypeComboBox->setCurrentIndex(f.DnsTypeComboBox->findText(QStringLiteral("MX")));
        type(f.DnsExpectedEdit, QStringLiteral("mail.example.test"));
        // Port 99999 in the server address is refused on OK, and the message starts with the
        // address as typed.
        type(f.DnsServerEdit, QStringLiteral("127.0.0.1:99999"));
        click(f.OKButton);
        badServer = rig.prompt.texts().value(0);
        // A server with a valid port, so the second OK closes the dialog.
        type(f.DnsServerEdit, QStringLiteral("127.0.0.1:5353"));
    });
    QCOMPARE(caption, QStringLiteral("DNS record Options"));
    QCOMPARE(panel, QStringLiteral("NetPanel4"));
    QCOMPARE(focus, QStringLiteral("DnsNameEdit"));
    // The seven record types, in the order the combo box lists them.
    QCOMPARE(types, (QStringList{"A", "AAAA", "CNAME", "MX", "NS", "TXT", "SRV"}));
    QVERIFY2(badServer.startsWith(QLatin1String("The server \"127.0.0.1:99999\" is not")), qPrintable(badServer));
    QCOMPARE(rig.engine.count(), 1);
    const ObserverObject *o = rig.engine.object(0);
    QCOMPARE(o->record.Kind, qint32(okDnsRecord));
    // The caption is the queried name.
    QCOMPARE(o->caption, QStringLiteral("www.example.test"));
    QCOMPARE(Records::kindColumnText(o->record.Kind), QStringLiteral("DNS Record"));
    const DnsChecks checks = DnsChecks::fromMap(o->record.ExtraSettings);
    QCOMPARE(checks.name, QStringLiteral("www.example.test"));
    QCOMPARE(checks.type, QStringLiteral("MX"));
    QCOMPARE(checks.expected, QStringLiteral("mail.example.test"));
    QCOMPARE(checks.server, QStringLiteral("127.0.0.1:5353"));
    // One probe test: the refused OK did not test.
    QCOMPARE(rig.tested(okDnsRecord).size(), 1);

    // Edit shows the definition and keeps a record type the list does not hold.
    rig.engine.object(0)->record.ExtraSettings.insert(QStringLiteral("dns.type"), QStringLiteral("PTR"));
    // Set just above: a record type the combo box does not list.
    QString name, editCaption;
    rig.edit(0, [&] {
        name = f.DnsNameEdit->text();
        editCaption = f.windowTitle();
        type(f.DnsNameEdit, QStringLiteral("other.example.test"));
    });
    QCOMPARE(name, QStringLiteral("www.example.test"));
    // The Add title repeats the wizard caption, "DNS record"; the Edit title matches the kind
    // column text, "DNS Record", as the expected strings show.
    QCOMPARE(editCaption, QStringLiteral("DNS Record Options"));
    QCOMPARE(rig.engine.object(0)->caption, QStringLiteral("other.example.test"));
    // The Edit kept PTR although the combo box cannot show it, while the changed name replaced the
    // old one.
    QCOMPARE(rig.engine.object(0)->record.ExtraSettings.value(QStringLiteral("dns.type")), QStringLiteral("PTR"));
    QCOMPARE(rig.engine.object(0)->record.ExtraSettings.value(QStringLiteral("dns.name")),
             QStringLiteral("other.example.test"));
}

// F1 in the wizard and in the parameters dialog shows the program's help form.
void TestObjectDialogs::f1OpensTheHelpInTheDialogs()
{
    Rig rig;
    THelpForm help;
    // A help form constructed here becomes the program's viewer, which F1 is expected to show.
    QVERIFY(THelpForm::programViewer() == &help);
    bool fromWizard = false, fromParams = false;
    whenModal(&rig.wizard, [&] {
        // Activates the dialog and waits for it, since a window's keyboard shortcuts only respond
        // while it is the active window.
        rig.wizard.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.wizard));
        QTest::keyClick(&rig.wizard, Qt::Key_F1);
        fromWizard = help.isVisible();
        // Hides the help again, so the check in the parameters dialog cannot pass on the wizard's
        // showing.
        help.hide();
        pickKind(rig.wizard, 0, 0);
        click(rig.wizard.OKButton);
    });
    whenModal(&rig.params, [&] {
        rig.params.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.params));
        // F1 is sent to a box inside the dialog rather than the dialog itself, so it must reach
        // the dialog from a child.
        QTest::keyClick(rig.params.PingHostEdit, Qt::Key_F1);
        fromParams = help.isVisible();
        click(rig.params.CancelButton);
    });
    rig.commands.Add1Click();
    QVERIFY(fromWizard);
    QVERIFY(fromParams);
    // Hides the help form before the local goes out of scope.
    help.hide();
}

void TestObjectDialogs::connectionEditorRefusesAPortOutOfRange()
{
    // A port typed in the string itself passes no box's validator: OK says
    // why and stays; a port in range is taken.
    ConnectionStringEditor ed;
    // This string has no Port key. The test appends one by typing in the string box.
    QString text = QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1;User ID=watch");
    bool openAfterOk = false;
    QString why;
    whenModal(&ed, [&] {
        ed.ConnectionStringEdit->setFocus();
        // end(false) moves the cursor to the end without selecting, so the typed key is appended
        // to the string.
        ed.ConnectionStringEdit->end(false);
        QTest::keyClicks(ed.ConnectionStringEdit, QStringLiteral(";Port=99999"));
        click(ed.OKButton);
        // Read right after OK: the port in the string made OK keep the editor open.
        openAfterOk = ed.isVisible();
        why = ed.TestResultLabel->text();
        // The port box takes text, so this uses the line-edit form of type. A valid port replaces
        // the one typed into the string.
        type(ed.PortEdit, QStringLiteral("5433"));
        click(ed.OKButton);
    });
    // edit() runs the editor modally. It returns true when OK closed it and writes the composed
    // string back into `text`.
    QVERIFY(ed.edit(text));
    QVERIFY(openAfterOk);
    // The reason appears in the result label, not in a message box, and it uses a semicolon before
    // the refused value.
    QCOMPARE(why, QStringLiteral("The port must be a number from 1 to 65535; 99999 is not."));
    QVERIFY2(text.contains(QLatin1String("Port=5433")) && !text.contains(QLatin1String("99999")), qPrintable(text));
}

void TestObjectDialogs::connectionEditorMasksThePassword()
{
    // The tester is replaced with one that reports success, so OK does not depend on a reachable
    // server.
    ConnectionStringEditor ed;
    ed.setConnectionTester([](const QString &, QString *) { return true; });
    QString text = QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1;User ID=watch;Password=s3cret");
    QString shown, afterUser, afterNewPassword;
    whenModal(&ed, [&] {
        // Read at opening, before any field changes.
        shown = ed.ConnectionStringEdit->text();
        type(ed.UserEdit, QStringLiteral("monitor"));
        afterUser = ed.ConnectionStringEdit->text();
        // Typing in the string itself keeps the password behind the mask.
        ed.ConnectionStringEdit->setFocus();
        ed.ConnectionStringEdit->end(false);
        QTest::keyClicks(ed.ConnectionStringEdit, QStringLiteral(";Port=5433"));
        // OK composes the string with the real password put back in place of the mask.
        click(ed.OKButton);
    });
    QVERIFY(ed.edit(text));
    QCOMPARE(shown, QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1;User ID=watch;Password=****"));
    QVERIFY(!afterUser.contains(QLatin1String("s3cret")));
    QVERIFY(afterUser.contains(QLatin1String("Password=****")));
    // The returned string has the old password even though the editor only ever showed four
    // asterisks.
    QVERIFY2(text.contains(QLatin1String("Password=s3cret")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("User ID=monitor")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("5433")), qPrintable(text));

    // A password typed over the mask is the new password.
    whenModal(&ed, [&] {
        ed.ConnectionStringEdit->setFocus();
        ed.ConnectionStringEdit->selectAll();
        // Replaces the whole string, including the masked password, with a password typed in the
        // clear.
        QTest::keyClicks(ed.ConnectionStringEdit, QStringLiteral("Provider=PostgreSQL;Data Source=h;Password=new"));
        afterNewPassword = ed.ConnectionStringEdit->text();
        click(ed.OKButton);
    });
    QVERIFY(ed.edit(text));
    QVERIFY2(text.contains(QLatin1String("Password=new")), qPrintable(text));
}

// One row per megabyte box and type of bad text, each with a good text and the double it must
// store.
void TestObjectDialogs::megabyteBoxesAreValidatedFirst_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("good");
    QTest::addColumn<double>("value");
    QTest::newRow("disk, empty") << int(okDiskSpace) << ""
                                 << "100" << 100.0;
    // Spaces around the number are accepted and 0.5 is stored.
    QTest::newRow("disk, words") << int(okDiskSpace) << "eighty"
                                 << " 0.5 " << 0.5;
    // A unit after the number makes the text unreadable as a number. "1e3" is accepted and stored
    // as 1000.
    QTest::newRow("disk, unit typed") << int(okDiskSpace) << "80 Mb"
                                      << "1e3" << 1000.0;
    // Two decimal points are refused. A negative size is accepted for the folder limit.
    QTest::newRow("size, two points") << int(okFolderSize) << "1.2.3"
                                      << "-1" << -1.0;
    // "inf" is refused. 65536.125 is stored exactly, since it fits in a double.
    QTest::newRow("size, infinite") << int(okFolderSize) << "inf"
                                    << "65536.125" << 65536.125;
}

// A bad megabyte text blocks OK in Add and in Edit, and also blocks AddObserver called on its own.
// The good text then stores the row's value.
void TestObjectDialogs::megabyteBoxesAreValidatedFirst()
{
    QFETCH(int, kind);
    QFETCH(QString, bad);
    QFETCH(QString, good);
    QFETCH(double, value);
    Rig rig;
    // Disk Space uses the minimum-free box, Folder size the maximum-size box, each with its own
    // target box.
    QLineEdit *box = kind == okDiskSpace ? rig.params.MinFreeEdit : rig.params.MaxSizeEdit;
    QLineEdit *target = kind == okDiskSpace ? rig.params.DiskEdit : rig.params.SizeTargetEdit;
    auto get = [&](const ObserverObject *o) {
        return kind == okDiskSpace ? o->record.params<DiskSpaceParams>()->MinFreeMb
                                   : o->record.params<FolderSizeParams>()->MaxSizeMb;
    };

    // Add: OK with a bad number says so and keeps the dialog open; nothing
    // exists until the number is fixed.
    bool stayedOpen = false;
    int countWhileOpen = -1;
    // The wizard position is kind minus okDiskSpace: Drive space at 0 and Folder/File size at 1 on
    // the second tab, as in addEachKind's rows.
    rig.add(1, kind - okDiskSpace, [&] {
        type(target, QStringLiteral("/"));
        type(box, bad);
        click(rig.params.OKButton);
        stayedOpen = rig.params.isVisible();
        // The engine is read while the dialog is still open after the refused OK, so an object
        // created early would be caught.
        countWhileOpen = rig.engine.count();
        type(box, good);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(countWhileOpen, 0);
    QCOMPARE(rig.prompt.shown.size(), 1);
    QCOMPARE(rig.prompt.shown.at(0).title, QStringLiteral("Error"));
    // The message quotes the bad text in single quotes, even for the empty text, which gives ''.
    QVERIFY2(rig.prompt.shown.at(0).text.contains(QLatin1Char('\'') + bad + QLatin1Char('\'')),
             qPrintable(rig.prompt.shown.at(0).text));
    QCOMPARE(rig.engine.count(), 1);
    QCOMPARE(get(rig.engine.object(0)), value);

    // Edit: a bad number changes nothing when the dialog is then cancelled.
    rig.project.setModified(false);
    // The changed target and the bad number are both entered. After the refused OK, Cancel must
    // drop both.
    whenModal(&rig.params, [&] {
        type(target, QStringLiteral("/tmp"));
        type(box, bad);
        click(rig.params.OKButton);
        click(rig.params.CancelButton);
    });
    rig.commands.EditItemToolButtonClick(0);
    QCOMPARE(get(rig.engine.object(0)), value);
    QCOMPARE(rig.engine.object(0)->record.target(), QStringLiteral("/"));
    QVERIFY(!rig.project.isModified());

    // AddObserver on its own refuses as well.
    type(box, bad);
    // Types into the dialog's box while it is closed. AddObserver reads the boxes as they stand
    // and refuses, returning false with nothing added.
    QVERIFY(!rig.commands.AddObserver(kind));
    QCOMPARE(rig.engine.count(), 1);
}

// Delete removes the given row at once and marks the project modified. A row of -1 does nothing.
// No prompt is shown in any case.
void TestObjectDialogs::deleteRemovesWithoutQuestion()
{
    Rig rig;
    // Three ping objects. Their hosts double as captions, so the order after each deletion can be
    // checked.
    for (const char *host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        ObserverRecord rec = Records::newRecord(okPing);
        rec.setTarget(QString::fromLatin1(host));
        rig.engine.AppendObject(rec, QString::fromLatin1(host));
    }
    // No row selected: nothing happens, nothing is asked.
    rig.commands.DelItemToolButtonClick(-1);
    QCOMPARE(rig.engine.count(), 3);
    QVERIFY(!rig.project.isModified());
    // A deletion is a change of the project.
    rig.commands.DelItemToolButtonClick(1);
    QCOMPARE(rig.engine.count(), 2);
    // Deleting the middle row moves the third object up to row 1.
    QCOMPARE(rig.engine.object(0)->caption, QStringLiteral("127.0.0.1"));
    QCOMPARE(rig.engine.object(1)->caption, QStringLiteral("127.0.0.3"));
    QVERIFY(rig.project.isModified());
    // Deleting row 0 twice removes both remaining objects.
    rig.commands.DelItemToolButtonClick(0);
    rig.commands.DelItemToolButtonClick(0);
    QCOMPARE(rig.engine.count(), 0);
    QVERIFY(rig.prompt.shown.isEmpty());
}

// The port button opens the port list and copies the chosen row's port into the port box. OK
// without a row and Cancel both keep the typed number.
void TestObjectDialogs::portButtonFillsThePortBox()
{
    Rig rig;
    // Shows the TCP panel directly, without Add or Edit, so the port box and its button are
    // visible in the exec below.
    rig.params.showPanel(okTcpConnect);
    int fromEmptyPick = 0, fromSmtp = 0, afterCancel = 0;
    whenModal(&rig.params, [&] {
        type(rig.params.PortEdit, 8080);
        // OK without a row: the box keeps its number.
        whenModal(&rig.portPicker, [&] { click(rig.portPicker.OKButton); });
        // Each whenModal for the port list is registered just before the button click that opens
        // it, inside the parameters dialog's own callback.
        click(rig.params.SelectPortButton);
        fromEmptyPick = rig.params.PortEdit->value();
        whenModal(&rig.portPicker, [&] {
            QTableWidget *list = rig.portPicker.PortListView;
            // Scrolls row 14 into view first, since the click below needs its cell in the visible
            // part of the viewport.
            list->scrollToItem(list->item(14, 0));
            // Clicks the second cell of row 14. The test expects that row's port, 25, to reach the
            // box.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(14, 1)).center());
            click(rig.portPicker.OKButton);
        });
        click(rig.params.SelectPortButton);
        fromSmtp = rig.params.PortEdit->value();
        type(rig.params.PortEdit, 110);
        // The box was set to 110 first, so a Cancel that still copied a port would show.
        whenModal(&rig.portPicker, [&] { click(rig.portPicker.CancelButton); });
        click(rig.params.SelectPortButton);
        afterCancel = rig.params.PortEdit->value();
        click(rig.params.CancelButton);
    });
    // Runs the dialog that the callback scripts. It closes with Cancel at the end.
    rig.params.exec();
    QCOMPARE(fromEmptyPick, 8080);
    QCOMPARE(fromSmtp, 25);
    QCOMPARE(afterCancel, 110);
    QCOMPARE(rig.params.SelectPortButton->toolTip(), QStringLiteral("Select from reference book"));
}

// The Folder size panel's file and folder buttons fill its target box from the file prompt and
// from the folder browser. A cancelled choice keeps the box's text. The compare panel's second
// button fills only its own box.
void TestObjectDialogs::fileAndFolderButtons()
{
    Rig rig;
    TObjectParamsForm &f = rig.params;
    // Three queued file answers: a path, an empty answer for a cancelled dialog, and the path that
    // the compare panel's second button gets.
    rig.prompt.fileNames << QStringLiteral("/var/log/syslog") << QString() << QStringLiteral("/etc/b.conf");
    type(f.SizeTargetEdit, QStringLiteral("/var"));
    f.showPanel(okFolderSize);
    // A non-modal show is enough here, because the buttons are clicked directly and no exec loop
    // is needed.
    f.show();
    click(f.SizeFileButton);
    QCOMPARE(f.SizeTargetEdit->text(), QStringLiteral("/var/log/syslog"));
    // The prompt records a file-open request. Its title field carries the filter and its text
    // field the path the dialog starts at.
    QCOMPARE(rig.prompt.shown.last().kind, QStringLiteral("open"));
    QCOMPARE(rig.prompt.shown.last().title, QStringLiteral("All files (*)"));
    QCOMPARE(rig.prompt.shown.last().text, QStringLiteral("/var")); // starts at the box's path
    click(f.SizeFileButton);                                        // cancelled
    QCOMPARE(f.SizeTargetEdit->text(), QStringLiteral("/var/log/syslog"));

    rig.nextFolder = QStringLiteral("/srv/data");
    click(f.SizeFolderButton);
    QCOMPARE(f.SizeTargetEdit->text(), QStringLiteral("/srv/data"));
    // The folder browser gets the "Select Directory" title and the box's current text, which the
    // file button had just set.
    QCOMPARE(rig.folderRequests.last(), QStringLiteral("Select Directory|/var/log/syslog"));
    rig.nextFolder.clear();
    // An empty folder answer leaves the box as it was.
    click(f.SizeFolderButton);
    QCOMPARE(f.SizeTargetEdit->text(), QStringLiteral("/srv/data"));
    QCOMPARE(f.SizeFileButton->toolTip(), QStringLiteral("Select file"));
    QCOMPARE(f.SizeFolderButton->toolTip(), QStringLiteral("SelectFolder"));

    // The two "..." buttons of the compare panel fill their own boxes.
    f.showPanel(okCompareFiles);
    // Consumes the third queued answer. The first file box stays empty.
    click(f.SecondFileButton);
    QCOMPARE(f.SecondFileEdit->text(), QStringLiteral("/etc/b.conf"));
    QVERIFY(f.FirstFileEdit->text().isEmpty());
    f.hide();
}

void TestObjectDialogs::databaseButtonOpensTheConnectionEditor()
{
    // The temporary directory and both database files in it are removed when the test ends.
    QTemporaryDir dir;
    const QString dbFile = dir.filePath(QStringLiteral("watched.db"));
    {
        // A named connection, so the default connection is not touched by the fixture.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(dbFile);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));

    Rig rig;
    // The editor belongs to the parameters dialog. The Database panel's button opens it, and its
    // OK writes into the connection box.
    ConnectionStringEditor *ed = rig.params.connectionEditor();
    rig.params.showPanel(okDatabase);
    QString missingResult, goodResult;
    whenModal(&rig.params, [&] {
        // A placeholder that the editor's OK must replace.
        type(rig.params.ConnectionEdit, QStringLiteral("old"));
        // Composed from the fields, tested against a real SQLite file.
        whenModal(ed, [&] {
            // Home selects the first connection type, which the expected result shows to be an
            // SQLite file.
            ed->TypeComboBox->setFocus();
            QTest::keyClick(ed->TypeComboBox, Qt::Key_Home);
            // A file that does not exist in the temporary directory. The test expects the
            // connection test to fail with it.
            type(ed->FileEdit, dir.filePath(QStringLiteral("missing.db")));
            click(ed->TestButton);
            missingResult = ed->TestResultLabel->text();
            // The file created above, with its table. The test against it must succeed.
            type(ed->FileEdit, dbFile);
            click(ed->TestButton);
            goodResult = ed->TestResultLabel->text();
            // OK writes the string composed from the fields into the connection box.
            click(ed->OKButton);
        });
        click(rig.params.SelectDatabaseButton);
        const QString composed = rig.params.ConnectionEdit->text();
        // Cancel keeps the box's text.
        whenModal(ed, [&] {
            // Changes a field and then cancels, so the connection box must keep the string
            // composed before.
            type(ed->FileEdit, QStringLiteral("/elsewhere.db"));
            click(ed->CancelButton);
        });
        click(rig.params.SelectDatabaseButton);
        QCOMPARE(rig.params.ConnectionEdit->text(), composed);
        click(rig.params.OKButton);
    });
    rig.params.exec();
    // The database closer installed by the Rig was called twice during this sequence.
    QCOMPARE(rig.databaseCloses, 2);
    // The composed string names the provider and the file, and nothing else.
    QCOMPARE(rig.params.ConnectionEdit->text(), QStringLiteral("Provider=SQLite;Data Source=") + dbFile);
    QVERIFY2(missingResult.startsWith(QStringLiteral("Test connection failed")), qPrintable(missingResult));
    QCOMPARE(goodResult, QStringLiteral("Test connection succeeded."));
    // Closes the probe's shared database connection after the editor's tests.
    DatabaseProbe::closeConnection();
}

// One row per string form the editor reads: provider keys, a Qt driver name, an ODBC driver, a
// data source name, MySQL keys, and text that is not a key list. Each row gives the connection
// type expected and one field change to make.
void TestObjectDialogs::connectionEditorReadsAndComposes_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("connectType");
    QTest::addColumn<QString>("change"); // "field=value"
    QTest::addColumn<QString>("result");

    // A key the editor has no field for, sslmode, survives in place when another field changes.
    QTest::newRow("provider with password and an unknown key")
        << "Provider=PostgreSQL;Data Source=127.0.0.1;Port=5433;Initial Catalog=app;User "
           "ID=watch;Password=pw;sslmode=disable"
        << int(ConnectionStringEditor::PostgreSQLServer) << "user=monitor"
        << "Provider=PostgreSQL;Data Source=127.0.0.1;Port=5433;Initial Catalog=app;User "
           "ID=monitor;Password=pw;sslmode=disable";
    // The Qt driver name QSQLITE is read as the SQLite type and written back as "SQLite".
    QTest::newRow("Qt driver name as provider")
        << "Provider=QSQLITE;Data Source=/tmp/a.db" << int(ConnectionStringEditor::SQLiteFile) << "file=/tmp/b.db"
        << "Provider=SQLite;Data Source=/tmp/b.db";
    // The braces around the driver name are dropped. A password containing a semicolon is written
    // inside braces so it stays one value.
    QTest::newRow("ODBC driver, value needing braces")
        << "Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=app;UID=u;PWD=p"
        << int(ConnectionStringEditor::OdbcDriver) << "password=a;b"
        << "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=app;UID=u;PWD={a;b}";
    // A data source name keeps its DSN key, and the timeout field adds a "Connect Timeout" key.
    QTest::newRow("data source name") << "DSN=Accounts;UID=u" << int(ConnectionStringEditor::OdbcDataSource)
                                      << "timeout=5"
                                      << "DSN=Accounts;UID=u;Connect Timeout=5";
    // Server and Database are rewritten as Data Source and Initial Catalog. The emptied user is
    // left out instead of written with an empty value.
    QTest::newRow("MySQL, emptied fields left out")
        << "Provider=MySQL;Server=db1;Database=shop;User ID=x" << int(ConnectionStringEditor::MySQLServer) << "user="
        << "Provider=MySQL;Data Source=db1;Initial Catalog=shop";
    // Text without key=value pairs gives empty fields, so only the fields set here appear in the
    // result.
    QTest::newRow("not a list: fields start empty")
        << "garbage without pairs" << int(ConnectionStringEditor::SQLiteFile) << "file=/tmp/c.db"
        << "Provider=SQLite;Data Source=/tmp/c.db";
}

// Opens the editor on the row's string, checks what it shows and which type it detects, changes
// one field, and then checks the composed string. The string must also be one the database test
// can read.
void TestObjectDialogs::connectionEditorReadsAndComposes()
{
    QFETCH(QString, start);
    QFETCH(int, connectType);
    QFETCH(QString, change);
    QFETCH(QString, result);
    ConnectionStringEditor ed;
    // A tester that succeeds, so OK never depends on a reachable server.
    ed.setConnectionTester([](const QString &, QString *) { return true; });
    QString text = start;
    QString shownAtStart;
    int shownType = -1;
    whenModal(&ed, [&] {
        shownAtStart = ed.ConnectionStringEdit->text();
        shownType = ed.TypeComboBox->currentIndex();
        // Splits at the first '=' only. "password=a;b" gives field "password" and value "a;b",
        // while "user=" gives an empty value that clears the user box.
        const QString field = change.section('=', 0, 0);
        const QString value = change.section('=', 1);
        if (field == QLatin1String("user"))
            type(ed.UserEdit, value);
        else if (field == QLatin1String("file"))
            type(ed.FileEdit, value);
        else if (field == QLatin1String("password"))
            type(ed.PasswordEdit, value);
        else if (field == QLatin1String("timeout"))
            type(ed.TimeoutEdit, value.toInt());
        click(ed.OKButton);
    });
    QVERIFY(ed.edit(text));
    // Shown as given until a field changes, the password masked.
    QCOMPARE(shownAtStart, Records::maskPassword(start));
    QCOMPARE(shownType, connectType);
    QCOMPARE(text, result);
    // The composed string opens as the database test reads it.
    QVERIFY2(DatabaseConnectionPlan::fromConnectionString(text).valid,
             qPrintable(DatabaseConnectionPlan::fromConnectionString(text).error));
}

// Builds the application object the widgets need, then runs every private slot of the class in
// order.
QTEST_MAIN(TestObjectDialogs)
#include "test_objectdialogs.moc"
