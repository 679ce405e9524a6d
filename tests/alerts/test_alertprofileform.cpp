// The alert profile editor driven through its real widgets: mouse clicks on
// the lists and buttons, typed keys in the edits, a scripted prompt for the
// input box, the messages and the file dialog, and the profile file read back
// byte by byte.
#include "alerts/alertprofileform.h"

#include "../support/runmodal.h"
#include "../support/scriptedprompt.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace
{

// Opens the editor and runs interact inside its modal loop.
int runModal(TAlertProfileForm &form, const std::function<void()> &interact)
{
    // The value showEditor returns is passed back, so a caller can compare it with
    // QDialog::Accepted or QDialog::Rejected to learn whether OK or Cancel closed the window.
    return ::runModal(&form, interact, [&form] { return form.showEditor(); });
}

// The rectangle is in viewport coordinates, which are the coordinates both click helpers need, so
// the row must exist and be laid out before a click aims at it.
QRect itemRect(QListWidget *list, int row)
{
    return list->visualItemRect(list->item(row));
}

// A click on a line's text: selects the line, leaves its check mark alone.
void clickText(QListWidget *list, int row)
{
    // The point is 10 pixels in from the right edge at mid-height, so the press lands on the text
    // and away from the check indicator.
    const QRect r = itemRect(list, row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 10, r.center().y()));
}

// A click on a line's check box, where the style draws it.
void clickCheck(QListWidget *list, int row)
{
    // Builds a style option like the one the view paints the item with, so subElementRect returns
    // the check box where it is actually drawn.
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.rect = itemRect(list, row);
    // The indicator's place depends on these features, the text and the check state, so all of
    // them are copied from the item.
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = list->item(row)->text();
    opt.checkState = list->item(row)->checkState();
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    // Each click on the box's centre toggles the state once: one click turns an unchecked line on,
    // and two clicks leave it off again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

bool checked(QListWidget *list, int row)
{
    // A partially checked line counts as not checked.
    return list->item(row)->checkState() == Qt::Checked;
}

// The one parameter panel on screen, or nullptr.
QWidget *shownPanel(const TAlertProfileForm &form)
{
    // The scan covers the dead side first, then the alive side, over each action from aaPlaySound
    // to aaSendNetMessage.
    QWidget *shown = nullptr;
    for (bool alive : {false, true})
        for (int a = aaPlaySound; a <= aaSendNetMessage; ++a)
            if (form.panel(alive, a)->isVisible()) {
                // A second visible panel ends the scan at once with nullptr, so a caller that
                // expects a named panel fails when two panels show together.
                if (shown)
                    return nullptr; // two panels at once is a fault too
                shown = form.panel(alive, a);
            }
    return shown;
}

} // namespace

// The private slots below are the test functions QtTest runs; each one builds its own list, prompt
// and form, and shares only the temporary directory.
class TestAlertProfileForm : public QObject
{
    Q_OBJECT

private:
    // The directory lives as long as the test object and is removed with it, so every file written
    // by a test stays inside it.
    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Alpha with a few flags and every parameter filled, Beta empty.
    void fillAlphaBeta(AlertProfileList &list)
    {
        // Alpha is index 0 and Beta is index 1; tests pick them by those rows in the list widget.
        list.addProfile(QStringLiteral("Alpha"));
        list.addProfile(QStringLiteral("Beta"));
        // Only dead Play Sound and alive Send e-mail are switched on, which is exactly the pair of
        // check marks openedWithAndWithoutPreselection expects for Alpha.
        list.setAction(0, false, aaPlaySound, true);
        list.setAction(0, true, aaSendEMail, true);
        list.setParameter(0, false, aaPlaySound, QStringLiteral("/snd/dead.wav"));
        list.setParameter(0, false, aaExecuteProgram, QStringLiteral("/bin/dead-prog"));
        list.setParameter(0, false, aaSendEMail, QStringLiteral("dead@example.org"));
        list.setParameter(0, false, aaSendNetMessage, QStringLiteral("DEADHOST"));
        // Alpha gets a distinct value on every panel of both sides, while Beta keeps all values
        // empty; openPanelFollowsNewlySelectedProfile relies on Beta's empty e-mail recipient.
        list.setParameter(0, true, aaPlaySound, QStringLiteral("/snd/alive.wav"));
        list.setParameter(0, true, aaExecuteProgram, QStringLiteral("/bin/alive-prog"));
        list.setParameter(0, true, aaSendEMail, QStringLiteral("alive@example.org"));
        list.setParameter(0, true, aaSendNetMessage, QStringLiteral("ALIVEHOST"));
    }

private slots:
    // Each slot ending in _data fills the rows for the slot of the same name without that suffix,
    // and QtTest runs the test once per row.
    void newProfile_data();
    void newProfile();
    void deleteProfile();
    void checkMarkReachesFileByte_data();
    void checkMarkReachesFileByte();
    void panelForClickedAction_data();
    void panelForClickedAction();
    void editsStoreAtOnceWithCut_data();
    void editsStoreAtOnceWithCut();
    void openedWithAndWithoutPreselection();
    void openPanelFollowsNewlySelectedProfile();
    void loadFillsListAndPickerFindsNames();
    void programWithUnclosedQuoteIsRefused_data();
    void programWithUnclosedQuoteIsRefused();
};

void TestAlertProfileForm::newProfile_data()
{
    QTest::addColumn<QStringList>("inputs"); // empty: the input box is cancelled
    QTest::addColumn<QStringList>("names");  // the list afterwards
    QTest::addColumn<bool>("refused");

    // The name differs from Alpha only in letter case, yet it is refused, so the duplicate check
    // ignores case.
    QTest::newRow("other case of a name") << QStringList{"alpha"} << QStringList{"Alpha", "Beta"} << true;
    QTest::newRow("same name") << QStringList{"Beta"} << QStringList{"Alpha", "Beta"} << true;
    QTest::newRow("new name") << QStringList{"Alpha2"} << QStringList{"Alpha", "Beta", "Alpha2"} << false;
    // With no name queued, only the input box is recorded, so prompt.shown has one entry, just as
    // in the accepted row.
    QTest::newRow("cancelled") << QStringList{} << QStringList{"Alpha", "Beta"} << false;
}

void TestAlertProfileForm::newProfile()
{
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, names);
    QFETCH(bool, refused);

    ScriptedPrompt prompt;
    prompt.inputs.append(inputs);
    AlertProfileList list(file(QStringLiteral("new.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);
    // Beta is selected before opening, so the check further down shows that adding a profile does
    // not move the selection.
    form.selectProfile(1);

    runModal(form, [&] { QTest::mouseClick(form.NewProfileButton, Qt::LeftButton); });

    QCOMPARE(prompt.shown.first().kind, QStringLiteral("input"));
    QCOMPARE(prompt.shown.first().title, QStringLiteral("New profile"));
    QCOMPARE(prompt.shown.first().text, QStringLiteral("Input new profile name"));
    QCOMPARE(list.names(), names);
    // The widget's lines are compared with the list's names, so the list widget and the list must
    // stay in the same order.
    QStringList lines;
    for (int i = 0; i < form.ProfileListBox->count(); ++i)
        lines << form.ProfileListBox->item(i)->text();
    QCOMPARE(lines, names);
    if (refused) {
        // A refused name adds exactly one error message after the input box; nothing is added to
        // the list.
        QCOMPARE(prompt.shown.size(), 2);
        QCOMPARE(prompt.shown.at(1).kind, QStringLiteral("message"));
        QCOMPARE(prompt.shown.at(1).title, QStringLiteral("Error"));
        QCOMPARE(prompt.shown.at(1).text, QStringLiteral("Alert with this name already exists"));
    } else {
        QCOMPARE(prompt.shown.size(), 1);
    }
    // The selection stays on Beta; a new profile starts with nothing on.
    QCOMPARE(form.selectedProfileName(), QStringLiteral("Beta"));
    // Only the "new name" row reaches three profiles, and the new profile is appended at index 2,
    // matching the order in names.
    if (list.count() == 3) {
        const AlertProfile &p = list.at(2);
        QVERIFY(std::none_of(p.DeadActions.begin(), p.DeadActions.end(), [](bool b) { return b; }));
        QVERIFY(std::none_of(p.AliveActions.begin(), p.AliveActions.end(), [](bool b) { return b; }));
        QVERIFY(p.DeadSound.isEmpty() && p.AliveMailRecipient.isEmpty());
    }
}

void TestAlertProfileForm::deleteProfile()
{
    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("delete.dat")));
    fillAlphaBeta(list);
    // Gamma is a third, empty profile, so deleting the middle one shows that the following line
    // moves up.
    list.addProfile(QStringLiteral("Gamma"));
    TAlertProfileForm form(list, &prompt);

    runModal(form, [&] {
        // Nothing selected: Delete does nothing.
        QTest::mouseClick(form.DeleteProfileButton, Qt::LeftButton);
        QCOMPARE(list.count(), 3);

        clickText(form.ProfileListBox, 1);
        QCOMPARE(form.selectedProfile(), 1);
        QVERIFY(form.DeadListBox->isEnabled());
        // A panel is opened first, so the test can see that Delete also hides it.
        clickText(form.DeadListBox, aaPlaySound);
        QVERIFY(form.SoundPanel->isVisible());

        QTest::mouseClick(form.DeleteProfileButton, Qt::LeftButton);
        // Only the selected profile, Beta, is removed; Alpha and Gamma keep their order.
        QCOMPARE(list.names(), (QStringList{"Alpha", "Gamma"}));
        QCOMPARE(form.ProfileListBox->count(), 2);
        QCOMPARE(form.ProfileListBox->item(1)->text(), QStringLiteral("Gamma"));
        // No line is selected afterwards: the action lists and the panels
        // are out of reach.
        QCOMPARE(form.selectedProfile(), -1);
        QVERIFY(!form.DeadListBox->isEnabled());
        QVERIFY(!form.AliveListBox->isEnabled());
        QCOMPARE(shownPanel(form), nullptr);
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
    });
    // No confirmation question and no message is shown, neither for the click with no selection
    // nor for the real delete.
    QVERIFY(prompt.shown.isEmpty()); // deleted without a question
}

void TestAlertProfileForm::checkMarkReachesFileByte_data()
{
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("clicks");
    // clicks is the number of check-box clicks; an even count ends unchecked, as in the last row,
    // where two clicks leave the byte 0.
    QTest::addColumn<int>("recordByte");
    // recordByte is an offset inside the second profile's record, and value is the byte that
    // offset must hold after the clicks.
    QTest::addColumn<char>("value");

    QTest::newRow("Dead Play Sound on") << false << int(aaPlaySound) << 1 << 257 << char(1);
    QTest::newRow("Alive Reboot Computer on") << true << int(aaRebootComputer) << 1 << 282 << char(1);
    QTest::newRow("Dead Show Message on") << false << int(aaShowMessage) << 1 << 256 << char(1);
    QTest::newRow("Alive Send net message on, off") << true << int(aaSendNetMessage) << 2 << 281 << char(0);
}

void TestAlertProfileForm::checkMarkReachesFileByte()
{
    QFETCH(bool, alive);
    QFETCH(int, action);
    QFETCH(int, clicks);
    QFETCH(int, recordByte);
    QFETCH(char, value);

    // Every row of this test writes the same file name inside the temporary directory.
    const QString path = file(QStringLiteral("flags.dat"));
    ScriptedPrompt prompt;
    AlertProfileList list(path);
    // Both profiles start with no flags, so the second profile's record holds the single change
    // and the first record serves as an untouched neighbour.
    list.addProfile(QStringLiteral("First"));
    list.addProfile(QStringLiteral("Second"));
    TAlertProfileForm form(list, &prompt);

    runModal(form, [&] {
        clickText(form.ProfileListBox, 1);
        QListWidget *actions = alive ? form.AliveListBox : form.DeadListBox;
        for (int i = 0; i < clicks; ++i)
            clickCheck(actions, action);
        QCOMPARE(checked(actions, action), value != 0);
        QTest::mouseClick(form.CancelButton, Qt::LeftButton);
    });
    // Cancel undoes nothing; the flag reaches the file when the list is saved.
    QVERIFY(form.SaveProfiles());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file is 4 leading bytes followed by one fixed-size record per profile; for these two
    // profiles that is 4 + 2 * AlertProfile::Size bytes.
    QCOMPARE(bytes.size(), 4 + 2 * AlertProfile::Size);
    // The second record starts right after the leading bytes and the first record.
    const QByteArray second = bytes.mid(4 + AlertProfile::Size, AlertProfile::Size);
    QCOMPARE(second.at(recordByte), value);
    // No other flag byte of either profile was touched.
    for (int rec = 0; rec < 2; ++rec)
        for (int b = AlertProfiles::DeadActionsOffset; b < AlertProfiles::AliveNetRecipientOffset; ++b)
            if (!(rec == 1 && b == recordByte))
                QVERIFY2(bytes.at(4 + rec * AlertProfile::Size + b) == 0, qPrintable(QString::number(b)));
}

void TestAlertProfileForm::panelForClickedAction_data()
{
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("action");
    // The panel column holds an object name. Show Message and Reboot Computer have no value to
    // show, so their rows expect no panel.
    QTest::addColumn<QString>("panel"); // empty: no panel
    QTest::addColumn<QString>("value");

    QTest::newRow("Dead Show Message") << false << int(aaShowMessage) << QString() << QString();
    QTest::newRow("Dead Play Sound") << false << int(aaPlaySound) << "SoundPanel"
                                     << "/snd/dead.wav";
    QTest::newRow("Dead Execute") << false << int(aaExecuteProgram) << "ExecutePanel"
                                  << "/bin/dead-prog";
    QTest::newRow("Dead e-mail") << false << int(aaSendEMail) << "EMailPanel"
                                 << "dead@example.org";
    QTest::newRow("Dead net") << false << int(aaSendNetMessage) << "NetPanel"
                              << "DEADHOST";
    QTest::newRow("Dead Reboot") << false << int(aaRebootComputer) << QString() << QString();
    QTest::newRow("Alive Show Message") << true << int(aaShowMessage) << QString() << QString();
    QTest::newRow("Alive Play Sound") << true << int(aaPlaySound) << "AliveSoundPanel"
                                      << "/snd/alive.wav";
    QTest::newRow("Alive Execute") << true << int(aaExecuteProgram) << "AliveExecutePanel"
                                   << "/bin/alive-prog";
    QTest::newRow("Alive e-mail") << true << int(aaSendEMail) << "AliveEMailPanel"
                                  << "alive@example.org";
    QTest::newRow("Alive net") << true << int(aaSendNetMessage) << "AliveNetPanel"
                               << "ALIVEHOST";
    QTest::newRow("Alive Reboot") << true << int(aaRebootComputer) << QString() << QString();
}

// The clicked action's panel appears with the profile's value whether or
// not the action is switched on; a click on the check box stores the flag
// and shows the panel as well.
void TestAlertProfileForm::panelForClickedAction()
{
    QFETCH(bool, alive);
    QFETCH(int, action);
    QFETCH(QString, panel);
    QFETCH(QString, value);

    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("panels.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);
    // The opposite side's list is used to open one panel and then close all panels before each
    // click on the side under test.
    QListWidget *actions = alive ? form.AliveListBox : form.DeadListBox;
    QListWidget *other = alive ? form.DeadListBox : form.AliveListBox;

    runModal(form, [&] {
        QCOMPARE(shownPanel(form), nullptr);
        clickText(form.ProfileListBox, 0);
        for (bool on : {false, true}) {
            // On the first pass the flag starts off and on the second it starts on; the check
            // click at the end of each pass inverts it.
            list.setAction(0, alive, action, on);
            form.ProfileListBoxClick(); // reload the check marks
            // Another panel is open first: the click replaces it.
            clickText(other, aaSendEMail);
            QVERIFY(shownPanel(form) != nullptr);

            clickText(actions, action);
            QCOMPARE(list.at(0).action(alive, action), on); // a text click keeps the flag
            QWidget *shown = shownPanel(form);
            if (panel.isEmpty()) {
                QCOMPARE(shown, nullptr);
            } else {
                QVERIFY2(shown, "no panel shown");
                QCOMPARE(shown->objectName(), panel);
                QCOMPARE(form.panelEdit(alive, action)->text(), value);
            }

            // Show Message has no panel, so clicking it closes every panel and lets the check-box
            // click be seen opening one again.
            clickText(other, aaShowMessage);
            QCOMPARE(shownPanel(form), nullptr);
            clickCheck(actions, action);
            QCOMPARE(list.at(0).action(alive, action), !on);
            // The check-box click shows the same panel as the text click, or no panel for actions
            // without one.
            QCOMPARE(shownPanel(form) ? shownPanel(form)->objectName() : QString(), panel);
        }
    });
    // The values were only shown, not changed.
    QCOMPARE(list.at(0).parameter(alive, action), value);
}

void TestAlertProfileForm::editsStoreAtOnceWithCut_data()
{
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("action");
    // The button column holds an object name; a row with a button answers the file dialog with the
    // generated text instead of typing it.
    QTest::addColumn<QString>("button"); // empty: typed in; else chosen with "..."
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("length");
    // stored is the length the list keeps: 120 typed e-mail characters keep 100, 300 chosen
    // program characters keep 255, and a 40-character sound name is kept whole.
    QTest::addColumn<int>("stored");

    // The open dialog's recorded title carries the filter, which is why the test compares title
    // with these strings.
    const QString sound = TAlertProfileForm::SoundFilter, program = TAlertProfileForm::ProgramFilter;
    QTest::newRow("Dead mail typed 120") << false << int(aaSendEMail) << QString() << QString() << 120 << 100;
    QTest::newRow("Alive net typed 120") << true << int(aaSendNetMessage) << QString() << QString() << 120 << 100;
    QTest::newRow("Dead net typed 100") << false << int(aaSendNetMessage) << QString() << QString() << 100 << 100;
    QTest::newRow("Dead sound chosen 300") << false << int(aaPlaySound) << "DeadSoundButton" << sound << 300 << 255;
    QTest::newRow("Alive sound chosen 40") << true << int(aaPlaySound) << "AliveSoundButton" << sound << 40 << 40;
    QTest::newRow("Dead program chosen 300")
        << false << int(aaExecuteProgram) << "SelectDeadProgramButton" << program << 300 << 255;
    QTest::newRow("Alive program chosen 300")
        << true << int(aaExecuteProgram) << "DeadSoundProgramButton" << program << 300 << 255;
    QTest::newRow("Alive program typed 260") << true << int(aaExecuteProgram) << QString() << QString() << 260 << 255;
}

void TestAlertProfileForm::editsStoreAtOnceWithCut()
{
    QFETCH(bool, alive);
    QFETCH(int, action);
    QFETCH(QString, button);
    QFETCH(QString, filter);
    QFETCH(int, length);
    QFETCH(int, stored);

    QString text;
    // Builds length characters cycling through a to z; for example, a length of 28 gives
    // "abcdefghijklmnopqrstuvwxyzab".
    for (int i = 0; text.size() < length; ++i)
        text += QChar(u'a' + i % 26);
    // Rows that choose through the file dialog get a '/' as the first character.
    if (!button.isEmpty())
        text[0] = u'/';

    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("edits.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);
    // Alpha's value is kept so the end of the test can show that editing Beta never touches Alpha.
    const QString before = list.at(0).parameter(alive, action);

    runModal(form, [&] {
        // Beta's values start empty, so whatever is stored comes from this edit alone.
        clickText(form.ProfileListBox, 1);
        clickText(alive ? form.AliveListBox : form.DeadListBox, action);
        QLineEdit *edit = form.panelEdit(alive, action);
        QVERIFY(edit->isVisible());
        if (button.isEmpty()) {
            edit->setFocus();
            // The keys are typed one by one into the focused edit, and the value is checked before
            // the window closes, so each change is stored as it happens.
            QTest::keyClicks(edit, text);
        } else {
            // The queued name is the file dialog's answer for the next open request.
            prompt.fileNames.enqueue(text);
            auto *b = form.findChild<QToolButton *>(button);
            QVERIFY(b && b->isVisible());
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(prompt.shown.last().kind, QStringLiteral("open"));
            QCOMPARE(prompt.shown.last().title, filter);
        }
        // Stored at once, before the window closes.
        QCOMPARE(list.at(1).parameter(alive, action), text.left(stored));
        QCOMPARE(edit->text(), text.left(stored));

        // A cancelled file dialog changes nothing.
        if (!button.isEmpty()) {
            // The name queue is now empty, so this second click reads as a cancelled dialog.
            QTest::mouseClick(form.findChild<QToolButton *>(button), Qt::LeftButton);
            QCOMPARE(list.at(1).parameter(alive, action), text.left(stored));
        }
    });
    QCOMPARE(list.at(1).parameter(alive, action), text.left(stored));
    QCOMPARE(list.at(0).parameter(alive, action), before);
    // The flag of the edited action was not switched on by the edit.
    QVERIFY(!list.at(1).action(alive, action));
}

void TestAlertProfileForm::openedWithAndWithoutPreselection()
{
    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("preselect.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);

    // Nothing preselected: both lists disabled, no check marks, no panel.
    form.selectProfileByName(QString());
    int result = runModal(form, [&] {
        QCOMPARE(form.windowTitle(), QStringLiteral("Alert Profile"));
        QVERIFY(!form.DeadListBox->isEnabled());
        QVERIFY(!form.AliveListBox->isEnabled());
        for (int a = 0; a < AlertActionCount; ++a)
            QVERIFY(!checked(form.DeadListBox, a) && !checked(form.AliveListBox, a));
        QCOMPARE(shownPanel(form), nullptr);
        // A panel opened now ...
        clickText(form.ProfileListBox, 1);
        clickText(form.DeadListBox, aaSendEMail);
        QVERIFY(form.EMailPanel->isVisible());
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
    });
    // OK closes the window with QDialog::Accepted.
    QCOMPARE(result, int(QDialog::Accepted));
    // ... is hidden at the next opening; the selection carried over.
    QCOMPARE(form.selectedProfileName(), QStringLiteral("Beta"));

    // Preselected as the object dialog does, by name in any letter case: the
    // profile's check marks show at once.
    form.selectProfileByName(QStringLiteral("ALPHA"));
    QCOMPARE(form.selectedProfile(), 0);
    result = runModal(form, [&] {
        QVERIFY(form.DeadListBox->isEnabled());
        QVERIFY(form.AliveListBox->isEnabled());
        // The e-mail panel opened during the first session is no longer visible at this second
        // opening.
        QCOMPARE(shownPanel(form), nullptr);
        for (int a = 0; a < AlertActionCount; ++a) {
            // The marks follow fillAlphaBeta: only dead Play Sound and alive Send e-mail are on.
            QCOMPARE(checked(form.DeadListBox, a), a == aaPlaySound);
            QCOMPARE(checked(form.AliveListBox, a), a == aaSendEMail);
        }
        QTest::mouseClick(form.CancelButton, Qt::LeftButton);
    });
    // Cancel closes the window with QDialog::Rejected.
    QCOMPARE(result, int(QDialog::Rejected));

    // A name that matches nothing leaves nothing selected.
    form.selectProfileByName(QStringLiteral("Gone"));
    QCOMPARE(form.selectedProfile(), -1);
    QCOMPARE(form.selectedProfileName(), QString());
    // The action lists are disabled even while the window is closed.
    QVERIFY(!form.DeadListBox->isEnabled());
}

// A panel left open when another profile is selected shows that profile's
// value, and typing goes to it alone.
void TestAlertProfileForm::openPanelFollowsNewlySelectedProfile()
{
    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("switch.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);

    runModal(form, [&] {
        clickText(form.ProfileListBox, 0);
        clickText(form.AliveListBox, aaSendEMail);
        // The alive e-mail edit shows Alpha's recipient while Alpha is selected.
        QCOMPARE(form.AliveEMailEdit->text(), QStringLiteral("alive@example.org"));

        clickText(form.ProfileListBox, 1);
        // Selecting Beta keeps the same panel open but refills its edit with Beta's empty
        // recipient.
        QVERIFY(form.AliveEMailPanel->isVisible());
        QCOMPARE(form.AliveEMailEdit->text(), QString());
        form.AliveEMailEdit->setFocus();
        // The typed text must land in Beta alone; the two comparisons after the loop check both
        // profiles.
        QTest::keyClicks(form.AliveEMailEdit, QStringLiteral("beta@example.org"));
    });
    QCOMPARE(list.at(1).AliveMailRecipient, QStringLiteral("beta@example.org"));
    QCOMPARE(list.at(0).AliveMailRecipient, QStringLiteral("alive@example.org"));
}

void TestAlertProfileForm::loadFillsListAndPickerFindsNames()
{
    const QString path = file(QStringLiteral("profile.dat"));
    {
        AlertProfileList source(path);
        fillAlphaBeta(source);
        source.addProfile(QStringLiteral("Gamma"));
        QVERIFY(source.save());
    }
    ScriptedPrompt prompt;
    AlertProfileList list(path);
    TAlertProfileForm form(list, &prompt);
    // Building the form does not read the file; the widget stays empty until LoadProfiles runs.
    QCOMPARE(form.ProfileListBox->count(), 0);

    QVERIFY(form.LoadProfiles());
    QCOMPARE(list.count(), 3);
    QCOMPARE(form.ProfileListBox->count(), 3);
    QCOMPARE(form.ProfileListBox->item(2)->text(), QStringLiteral("Gamma"));
    // Loading fills the list and the widget but selects no line.
    QCOMPARE(form.selectedProfile(), -1);

    form.selectProfileByName(QStringLiteral("gamma"));
    QCOMPARE(form.selectedProfileName(), QStringLiteral("Gamma"));
    // Loading again leaves nothing selected.
    QVERIFY(form.LoadProfiles());
    QCOMPARE(form.selectedProfile(), -1);

    // A missing file gives an empty list without complaint.
    list.setFileName(file(QStringLiteral("missing.dat")));
    QString problem;
    // LoadProfiles still returns true, leaves problem empty and empties the widget.
    QVERIFY(form.LoadProfiles(&problem));
    QCOMPARE(form.ProfileListBox->count(), 0);
    QVERIFY(problem.isEmpty());
}

void TestAlertProfileForm::programWithUnclosedQuoteIsRefused_data()
{
    QTest::addColumn<bool>("alive");
    QTest::newRow("Dead") << false;
    QTest::newRow("Alive") << true;
}

void TestAlertProfileForm::programWithUnclosedQuoteIsRefused()
{
    QFETCH(bool, alive);
    ScriptedPrompt prompt;
    AlertProfileList list(file(QStringLiteral("quotes.dat")));
    fillAlphaBeta(list);
    TAlertProfileForm form(list, &prompt);
    const QString side = alive ? QStringLiteral("Alive") : QStringLiteral("Dead");
    // A file whose whole name has blanks and a quote is a program as it is.
    const QString odd = m_dir.filePath(QStringLiteral("it's \"odd"));
    QFile f(odd);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    bool stayedOpen = false;
    runModal(form, [&] {
        clickText(form.ProfileListBox, 0);
        clickText(alive ? form.AliveListBox : form.DeadListBox, aaExecuteProgram);
        QLineEdit *edit = form.panelEdit(alive, aaExecuteProgram);
        QLabel *note = alive ? form.AliveExecNote : form.DeadExecNote;
        QVERIFY(edit->isVisible());
        QVERIFY(!note->isVisible());
        // selectAll makes the typed text replace Alpha's old value, and each keystroke checks the
        // quoting again.
        edit->selectAll();
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("notify-send \"down"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Not stored: unclosed double quote."));
        // The last acceptable text, typed before the quote, stays stored.
        QCOMPARE(list.at(0).parameter(alive, aaExecuteProgram), QStringLiteral("notify-send "));
        // Trace: the closing quote makes "notify-send \"down\"" valid, the blank after it is
        // stored too, and then ' and x leave a single quote open, so the trailing blank stays in
        // the stored value.
        QTest::keyClicks(edit, QStringLiteral("\" 'x"));
        QCOMPARE(note->text(), QStringLiteral("Not stored: unclosed single quote."));
        QCOMPARE(list.at(0).parameter(alive, aaExecuteProgram), QStringLiteral("notify-send \"down\" "));
        // "OK" with a refused text says why and keeps the window open.
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
        // The result is kept in stayedOpen and checked after the modal loop returns.
        stayedOpen = form.isVisible();
        QCOMPARE(prompt.shown.size(), 1);
        QCOMPARE(prompt.shown.last().title, QStringLiteral("Error"));
        QCOMPARE(prompt.shown.last().text,
                 QStringLiteral("The %1 program and its arguments are not stored: unclosed single quote").arg(side));
        // The closing apostrophe balances the quotes, so the note hides and the whole text is
        // stored.
        QTest::keyClick(edit, Qt::Key_Apostrophe);
        QVERIFY(!note->isVisible());
        QCOMPARE(list.at(0).parameter(alive, aaExecuteProgram), QStringLiteral("notify-send \"down\" 'x'"));
        // setText stores without typing. The file named here exists, so its whole name is stored
        // even though its quotes do not balance.
        edit->setText(odd);
        QVERIFY(!note->isVisible());
        QCOMPARE(list.at(0).parameter(alive, aaExecuteProgram), odd);
        // This time OK closes the window with no further message, which the count of one shown
        // prompt after the loop confirms.
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(prompt.shown.size(), 1);
    QCOMPARE(list.at(0).parameter(alive, aaExecuteProgram), odd);
}

QTEST_MAIN(TestAlertProfileForm)
#include "test_alertprofileform.moc"
