// The log analyser window driven as a user drives it: the list built at
// opening and at each click of "Filter" only, the inclusive date bounds in
// the locale's order, the picker buttons, "Clear", and the HTML report with
// its save dialog, overwrite question, file and opening through the desktop.
#include "eventlog/eventlog.h"
#include "eventlog/loganalyserform.h"
#include "widgets/helpform.h"
#include "eventlog/logview.h"
#include "widgets/selectdateform.h"

#include "../support/recordingdesktop.h"
#include "../support/runmodal.h"
#include "../support/scriptedprompt.h"
#include "../support/testfiles.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// The log of the filter cases: one line a day from 3 to 7 March 2005, two on
// 5 March at its first and last second, and a line without a date.
const QStringList MarchLines{
    QStringLiteral("03.03.2005 10:00:00;;h3;;h3 Ping OK;;Ping"),
    QStringLiteral("04.03.2005 23:59:59;;h4;;h4 Ping Error;;Ping"),
    QStringLiteral("05.03.2005 00:00:00;;h5a;;h5a Connect OK;;TCP Connect"),
    QStringLiteral("note typed into data.log by hand"),
    QStringLiteral("05.03.2005 23:59:59;;h5b;;Error 404;;URL Request;;extra;;more"),
    QStringLiteral("06.03.2005 00:00:01;;Sentrova Stopped;;Stop;;Inner"),
    QStringLiteral("07.03.2005 08:00:00;;Sentrova Started;;Start;;Inner"),
};

} // namespace

// Drives the log analyser form with simulated keys and mouse clicks, using an event log, a
// scripted prompt and a recording desktop in place of real dialogs and file opening. Before each
// case, init clears the shared log, resets the prompt and desktop, builds a new form over them and
// sets a day-first locale; cleanup destroys the form. A case typically fills the log, shows the
// form (which builds the list), types digits into the masked date edits and ticks Filter, then
// reads back which log lines the view holds through shownLines. Answers for any dialog are queued
// on the prompt before the click that raises it, and what was shown is checked afterwards.
class TestLogAnalyser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyLineIsOneRowOfFourCells();
    void filterKeepsDatesFromFirstToLastBoundDay_data();
    void filterKeepsDatesFromFirstToLastBoundDay();
    void boundsFollowTheLocalesOrder_data();
    void boundsFollowTheLocalesOrder();
    void viewFollowsTheDatesWhileFilterIsTicked();
    void reportHeadingNamesTheRangeShown_data();
    void reportHeadingNamesTheRangeShown();
    void f1OpensTheHelp();
    void pickerButtonsFillTheEdits();
    void clearAsksThenEmptiesTheLogAndDataLog();
    void reportOfTheShownRowsByteForByte();
    void reportOfAnEmptyView();
    void reportDialogAndOverwriteQuestion_data();
    void reportDialogAndOverwriteQuestion();
    void unwritableReportIsNamedAndNotOpened_data();
    void unwritableReportIsNamedAndNotOpened();
    void opensModallyAndClosesWithOk();
    void rowUnderTheMouseAndCutTextTooltips();

private:
    // One scratch folder for the whole run, so cases that write into it remove their target file
    // first.
    QTemporaryDir m_dir;
    // Held by reference by each form, so it outlives every form; init clears it so line indexes
    // start at 0 in each case.
    EventLog m_log;
    // Hands out queued answers and file names in order and records each prompt it was asked to
    // show.
    ScriptedPrompt m_prompt;
    // Records each request to open a file as "open|" followed by the path.
    RecordingDesktop m_desktop;
    // Declared after the log, prompt and desktop, so it is destroyed before the objects it points
    // to.
    std::unique_ptr<TLogAnalyserForm> m_form;

    // Appends in order, so the nth string becomes log line n.
    void fill(const QStringList &lines);
    // Replaces an edit's text by typing the digits into its mask.
    void typeDate(QLineEdit *edit, const QString &digits);
    // Each call toggles the box once, as a user's click does.
    void clickFilter();
    // Maps each view row back to the index of its log line, in row order.
    QList<int> shownLines() const;
    // Reads through the table's own model, so the text is what the view displays.
    QString cell(int row, int column) const;
};

void TestLogAnalyser::init()
{
    QVERIFY(m_dir.isValid());
    m_log.Clear();
    // A fresh prompt drops answers left queued by an earlier case, so a case that did not use its
    // answer cannot affect the next one.
    m_prompt = ScriptedPrompt();
    m_desktop = RecordingDesktop();
    m_form = std::make_unique<TLogAnalyserForm>(m_log, &m_prompt, &m_desktop);
    // Every expected edit text and digit order below assumes this locale unless a case sets
    // another.
    m_form->setDateLocale(QLocale(QStringLiteral("de_DE"))); // day.month.year
}

void TestLogAnalyser::cleanup()
{
    // The form is rebuilt by the next init, so no filter state or edit text carries over between
    // cases.
    m_form.reset();
}

void TestLogAnalyser::fill(const QStringList &lines)
{
    for (const QString &line : lines)
        m_log.appendLine(line);
}

void TestLogAnalyser::typeDate(QLineEdit *edit, const QString &digits)
{
    // Selecting all and deleting blanks the whole mask, and Home puts the cursor on its first
    // position so the digits fill it from the start; empty digits leave the edit unfilled.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClicks(edit, digits);
}

void TestLogAnalyser::clickFilter()
{
    QCheckBox *box = m_form->FilterCheckBox;
    // Clicks six pixels in from the left at half height, on the indicator, so the box toggles and
    // the form reacts as it would to a user.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

QList<int> TestLogAnalyser::shownLines() const
{
    QList<int> out;
    // The form's own model, which exposes the log line behind each row.
    const LogViewModel *model = m_form->viewModel();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->lineIndex(row);
    return out;
}

QString TestLogAnalyser::cell(int row, int column) const
{
    const QAbstractItemModel *model = m_form->LogListView->model();
    return model->index(row, column).data().toString();
}

void TestLogAnalyser::everyLineIsOneRowOfFourCells()
{
    fill(MarchLines);
    m_form->show();
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Log Analyser"));
    const QStringList titles{QStringLiteral("Event time"), QStringLiteral("Host"), QStringLiteral("Status"),
                             QStringLiteral("Test Metod")};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(m_form->LogListView->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    // Column 1 is left unchecked.
    QCOMPARE(m_form->LogListView->columnWidth(0), 150);
    QCOMPARE(m_form->LogListView->columnWidth(2), 100);
    QCOMPARE(m_form->LogListView->columnWidth(3), 100);
    QVERIFY(!m_form->FilterCheckBox->isChecked());
    // An unfilled edit reads back as the mask's blanks with its separators: two, two and four
    // spaces.
    QCOMPARE(TLogAnalyserForm::editText(m_form->StartDateEdit), QStringLiteral("  .  .    "));

    // Unfiltered, every line is shown, the undated note included.
    QCOMPARE(shownLines(), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    // The line without a separator: all in Event time.
    QCOMPARE(cell(3, 0), QStringLiteral("note typed into data.log by hand"));
    QCOMPARE(cell(3, 1), QString());
    QCOMPARE(cell(3, 3), QString());
    // Five separators: everything after the third under Test Metod.
    QCOMPARE(cell(4, 0), QStringLiteral("05.03.2005 23:59:59"));
    QCOMPARE(cell(4, 2), QStringLiteral("Error 404"));
    QCOMPARE(cell(4, 3), QStringLiteral("URL Request;;extra;;more"));
    // The engine's lines.
    QCOMPARE(cell(6, 1), QStringLiteral("Sentrova Started"));
    QCOMPARE(cell(6, 2), QStringLiteral("Start"));
    QCOMPARE(cell(6, 3), QStringLiteral("Inner"));
}

void TestLogAnalyser::filterKeepsDatesFromFirstToLastBoundDay_data()
{
    QTest::addColumn<QString>("from"); // digits typed into the mask
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QList<int>>("shown");
    const QList<int> all{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("4 to 6 March: 4, 5 and 6 March") << "04032005"
                                                    << "06032005" << true << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("equal bounds: that day") << "05032005"
                                            << "05032005" << true << QList<int>{2, 3, 4};
    QTest::newRow("bounds on the first and last line") << "03032005"
                                                       << "07032005" << true << QList<int>{0, 1, 2, 3, 4, 5, 6};
    // When a filter applies, the undated note is kept even if no dated line matches.
    QTest::newRow("a day without lines") << "08032005"
                                         << "08032005" << true << QList<int>{3};
    // From later than To matches no date, leaving only the note.
    QTest::newRow("reversed bounds: nothing dated") << "06032005"
                                                    << "04032005" << true << QList<int>{3};
    QTest::newRow("whole span") << "01012005"
                                << "31122005" << true << all;
    // A bound that is unfilled, half typed or not a real calendar day turns filtering off, even
    // with the box ticked.
    QTest::newRow("both unfilled") << ""
                                   << "" << true << all;
    QTest::newRow("To unfilled") << "04032005"
                                 << "" << true << all;
    QTest::newRow("year half typed") << "04032005"
                                     << "060320" << true << all;
    QTest::newRow("not a real day") << "31022005"
                                    << "06032005" << true << all;
    // Ticking and then unticking shows every line again.
    QTest::newRow("Filter cleared") << "04032005"
                                    << "06032005" << false << all;
}

void TestLogAnalyser::filterKeepsDatesFromFirstToLastBoundDay()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, filter);
    QFETCH(QList<int>, shown);
    fill(MarchLines);
    m_form->show();
    typeDate(m_form->StartDateEdit, from);
    typeDate(m_form->EndDateEdit, to);
    // Ticking comes after the typing because dates typed while Filter is off rebuild nothing.
    clickFilter();
    // A second click unticks it.
    if (!filter)
        clickFilter();
    QCOMPARE(m_form->FilterCheckBox->isChecked(), filter);
    QCOMPARE(shownLines(), shown);
}

void TestLogAnalyser::boundsFollowTheLocalesOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("fromText");
    // The lines are always day first; only the edits follow the locale.
    QTest::newRow("month first, /") << "en_US"
                                    << "03042005"
                                    << "03062005"
                                    << "03/04/2005";
    // The digits go in the locale's order, so all three rows give the same span, 4 to 6 March, and
    // the same lines.
    QTest::newRow("year first, -") << "sv_SE"
                                   << "20050304"
                                   << "20050306"
                                   << "2005-03-04";
    QTest::newRow("day first, -") << "nl_NL"
                                  << "04032005"
                                  << "06032005"
                                  << "04-03-2005";
}

void TestLogAnalyser::boundsFollowTheLocalesOrder()
{
    QFETCH(QString, locale);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, fromText);
    fill(MarchLines);
    m_form->setDateLocale(QLocale(locale));
    m_form->show();
    typeDate(m_form->StartDateEdit, from);
    typeDate(m_form->EndDateEdit, to);
    // The edit shows the locale's own separators between the typed digits.
    QCOMPARE(TLogAnalyserForm::editText(m_form->StartDateEdit), fromText);
    clickFilter();
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5}));
}

void TestLogAnalyser::viewFollowsTheDatesWhileFilterIsTicked()
{
    fill(MarchLines);
    m_form->show();
    typeDate(m_form->StartDateEdit, QStringLiteral("04032005"));
    typeDate(m_form->EndDateEdit, QStringLiteral("06032005"));
    // The list changes only when Filter is ticked.
    QCOMPARE(shownLines().size(), 7); // typing without "Filter" builds nothing
    clickFilter();
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5}));

    // While "Filter" is ticked a new date filters again once it is whole;
    // a date half typed leaves the list as it is.
    m_log.appendLine(QStringLiteral("05.03.2005 12:00:00;;late;;late Ping OK;;Ping"));
    m_form->EndDateEdit->setFocus();
    m_form->EndDateEdit->selectAll();
    QTest::keyClick(m_form->EndDateEdit, Qt::Key_Delete);
    QTest::keyClick(m_form->EndDateEdit, Qt::Key_Home);
    QTest::keyClicks(m_form->EndDateEdit, QStringLiteral("0803"));
    // "0803" leaves the year blank, so the list is not rebuilt.
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5}));
    QTest::keyClicks(m_form->EndDateEdit, QStringLiteral("2005"));
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    // A date set as the picker sets it too; the undated note always shows.
    m_form->StartDateEdit->setText(QStringLiteral("06.03.2005"));
    QCOMPARE(shownLines(), (QList<int>{3, 5, 6}));
    // Restores From to 4 March, so the bounds are 4 to 8 March again.
    m_form->StartDateEdit->setText(QStringLiteral("04.03.2005"));

    // Unticked, the dates change nothing again.
    clickFilter(); // off: every line
    QCOMPARE(shownLines(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    typeDate(m_form->StartDateEdit, QStringLiteral("06032005"));
    QCOMPARE(shownLines(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    typeDate(m_form->StartDateEdit, QStringLiteral("04032005"));
    QCOMPARE(shownLines(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    clickFilter(); // on again: the bounds as they stand
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));

    // The next opening rebuilds with the settings kept from this one.
    m_form->hide();
    m_log.appendLine(QStringLiteral("10.03.2005 12:00:00;;later;;later Ping OK;;Ping"));
    m_log.appendLine(QStringLiteral("06.03.2005 12:00:00;;inside;;inside Ping OK;;Ping"));
    m_form->show();
    QVERIFY(m_form->FilterCheckBox->isChecked());
    QCOMPARE(TLogAnalyserForm::editText(m_form->EndDateEdit), QStringLiteral("08.03.2005"));
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 9}));
}

void TestLogAnalyser::pickerButtonsFillTheEdits()
{
    fill(MarchLines);
    // The picker reports through the same prompt, so any message it raises ends up in
    // m_prompt.shown.
    TSelectDateForm picker;
    picker.setPrompt(&m_prompt);
    // The picker looks for its logo under this folder; the final check relies on finding it
    // without a message.
    picker.setProgramDir(QStringLiteral(SENTROVA_BIN_DIR));
    m_form->setDatePicker(&picker);
    m_form->show();
    typeDate(m_form->EndDateEdit, QStringLiteral("06032005"));
    clickFilter();
    // To alone is filled, so no filter applies yet.
    QCOMPARE(shownLines().size(), 7); // From unfilled: every line

    // The picker opens on today; OK writes the chosen date into the edit.
    QDate openedOn;
    // Queues the picker's answer on a zero timer because the button click below blocks in the
    // picker's modal loop until it closes; pick and ok are copied because the timer fires after
    // answer returns.
    auto answer = [&](const QDate &pick, bool ok) {
        QTimer::singleShot(0, &picker, [&picker, &openedOn, pick, ok] {
            openedOn = picker.date();
            picker.MonthCalendar1->setSelectedDate(pick);
            QTest::mouseClick(ok ? picker.OKButton : picker.CancelButton, Qt::LeftButton);
        });
    };
    answer(QDate(2005, 3, 4), true);
    QTest::mouseClick(m_form->SelectFromBtn, Qt::LeftButton);
    // The picker opens on today's date, not on the date in the edit.
    QCOMPARE(openedOn, QDate::currentDate());
    QCOMPARE(TLogAnalyserForm::editText(m_form->StartDateEdit), QStringLiteral("04.03.2005"));
    // With "Filter" ticked the picked date filters at once.
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5}));

    // Cancel leaves the edit as it was.
    answer(QDate(2005, 3, 1), false);
    QTest::mouseClick(m_form->SelectToBtn, Qt::LeftButton);
    QCOMPARE(TLogAnalyserForm::editText(m_form->EndDateEdit), QStringLiteral("06.03.2005"));

    // After Cancel the bounds are still 4 to 6 March, so the list is unchanged.
    QCOMPARE(shownLines(), (QList<int>{1, 2, 3, 4, 5}));
    QVERIFY2(m_prompt.shown.isEmpty(), qPrintable(m_prompt.texts().join(QLatin1Char('\n')))); // the logo was found
}

// "Clear" asks first: No and Cancel change nothing; Yes empties the view,
// the log and (the log being appended to) data.log at once.
void TestLogAnalyser::clearAsksThenEmptiesTheLogAndDataLog()
{
    // data.log gets CRLF line endings, so its exact bytes can be compared after each click.
    const QString path = m_dir.filePath(QStringLiteral("data.log"));
    const QByteArray before = MarchLines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
    writeFile(path, before);
    QVERIFY(m_log.LoadEventLog(path));
    // From here on, appended lines go to the file as well, and flushAppends writes out anything
    // still pending.
    m_log.startAppending();
    m_form->show();
    QCOMPARE(shownLines().size(), 7);

    // No and Cancel each leave the view, the log and the file byte for byte as they were.
    for (UserPrompt::Answer answer : {UserPrompt::No, UserPrompt::Cancel}) {
        m_prompt.answers.enqueue(answer);
        QTest::mouseClick(m_form->ClearBtn, Qt::LeftButton);
        QCOMPARE(m_form->viewModel()->rowCount(), 7);
        QCOMPARE(m_log.count(), 7);
        QVERIFY(m_log.flushAppends());
        QCOMPARE(readFile(path), before);
    }
    // One confirm question was shown for each of the two clicks.
    QCOMPARE(m_prompt.shown.size(), 2);
    QCOMPARE(m_prompt.shown[0].kind, QStringLiteral("confirm"));
    QCOMPARE(m_prompt.shown[0].title, QStringLiteral("Confirm"));
    QCOMPARE(m_prompt.shown[0].text, TLogAnalyserForm::ClearQuestion);

    m_prompt.answers.enqueue(UserPrompt::Yes);
    QTest::mouseClick(m_form->ClearBtn, Qt::LeftButton);
    // Yes empties the view and the log, and the file is emptied straight away rather than at exit.
    QCOMPARE(m_form->viewModel()->rowCount(), 0);
    QCOMPARE(m_log.count(), 0);
    QVERIFY(m_log.flushAppends());
    QCOMPARE(readFile(path), QByteArray());

    // Lines appended afterwards are all that the file holds, then and after
    // the exit.
    m_log.appendLine(QStringLiteral("08.03.2005 09:00:00;;Sentrova Started;;Start;;Inner"));
    // Saving writes only the line added after the clear, again ending in CRLF.
    QVERIFY(m_log.SaveEventLog());
    QCOMPARE(readFile(path), QByteArray("08.03.2005 09:00:00;;Sentrova Started;;Start;;Inner\r\n"));
}

void TestLogAnalyser::reportOfTheShownRowsByteForByte()
{
    // Two rows shown of three lines; "<", ">", "&" and a quote in the cells.
    fill({QStringLiteral("05.03.2005 14:03:07;;db<1> & co;;Database Connect Error;;Database Connect"),
          QStringLiteral("07.03.2005 08:00:00;;Sentrova Started;;Start;;Inner"), QStringLiteral("say \"hi\";;x")});
    m_form->show();
    typeDate(m_form->StartDateEdit, QStringLiteral("04032005"));
    typeDate(m_form->EndDateEdit, QStringLiteral("06032005"));
    clickFilter();
    QCOMPARE(m_form->viewModel()->rowCount(), 2);

    const QString path = m_dir.filePath(QStringLiteral("two.htm"));
    // The scratch folder is shared, so an earlier run's file is removed to keep a later overwrite
    // question out of this case.
    QFile::remove(path);
    // The queued name answers the save dialog raised by the HTML button.
    m_prompt.fileNames.enqueue(path);
    QTest::mouseClick(m_form->HTMLBtn, Qt::LeftButton);
    QCOMPARE(m_prompt.shown.size(), 1);
    QCOMPARE(m_prompt.shown[0].kind, QStringLiteral("save"));
    // The prompt records the dialog's file filter in its title field.
    QCOMPARE(m_prompt.shown[0].title, QStringLiteral("HTML Files (*.htm *.html);;All Files (*)"));

    // Rows appear in view order with <, >, & and " escaped; the undated line keeps its first piece
    // under Event Time and its second under Host, with the last two cells empty; the heading shows
    // the bounds as the edits show them, and every line ends in CRLF.
    const QByteArray expected =
        "<HTML><HEAD><TITLE>Velmora Software Labs. Image list</TITLE>\r\n"
        "<style type=\"text/css\">\r\n"
        "a:hover {text-decoration: underline; color: red;}\r\n"
        "</style>\r\n"
        "</HEAD>\r\n"
        "<BODY><A NAME=\"LeftTop\">\r\n"
        "<CENTER><FONT COLOR=\"#0000FF\"><H1> Velmora Software Labs </H1></FONT><hr> <h3> LOG Report from "
        "04.03.2005 to 06.03.2005 </CENTER>\r\n"
        "<TABLE BORDER=4 CELLSPAN=10 COLS=8 WIDTH=\"100%\">\r\n"
        "<TR><TD WIDTH=25% BGCOLOR=\"#FFFF00\">Event Time</TD><TD BGCOLOR=\"#FFFF00\">Host</TD><TD WIDTH=20% "
        "BGCOLOR=\"#FFFF00\">Status</TD><TD WIDTH=20% BGCOLOR=\"#FFFF00\">Test Method</TD></TR>\r\n"
        "<TR><TD>05.03.2005 14:03:07</TD><TD>db&lt;1&gt; &amp; co</TD><TD>Database Connect Error</TD>"
        "<TD>Database Connect</TD></TR>\r\n"
        "<TR><TD>say &quot;hi&quot;</TD><TD>x</TD><TD></TD><TD></TD></TR>\r\n"
        "</TABLE>\r\n"
        "<CENTER><FONT SIZE=2>Report created by Velmora Sentrova. &copy; "
        "<A HREF=\"https://www.velmora-labs.example/sentrova/\">Velmora Software Labs</A></FONT></CENTER>\r\n"
        "</BODY></HTML>\r\n";
    QCOMPARE(readFile(path), expected);
    // The written report is opened through the desktop just once.
    QCOMPARE(m_desktop.calls, QStringList{QStringLiteral("open|") + path});
}

void TestLogAnalyser::reportHeadingNamesTheRangeShown_data()
{
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QString>("start"); // typed digits; empty: not typed
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("heading");
    // Dates that were typed but never applied do not reach the heading.
    QTest::newRow("dates typed, filter off") << false << "04032005" << "06032005" << "of all dates";
    QTest::newRow("filter on") << true << "04032005" << "06032005" << "from 04.03.2005 to 06.03.2005";
    // The half-typed To date leaves the last applied range in place, so the heading keeps 6 March.
    QTest::newRow("filter on, end half typed") << true << "04032005" << "0703" << "from 04.03.2005 to 06.03.2005";
    // Ticking Filter with both edits unfilled filters nothing, so the heading names all dates.
    QTest::newRow("filter on, incomplete from the start") << true << "" << "" << "of all dates";
}

void TestLogAnalyser::reportHeadingNamesTheRangeShown()
{
    QFETCH(bool, filter);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, heading);
    fill(MarchLines);
    m_form->show();
    if (filter) {
        // Filter on a whole range first, then the dates of the row.
        typeDate(m_form->StartDateEdit, QStringLiteral("04032005"));
        typeDate(m_form->EndDateEdit, QStringLiteral("06032005"));
        // Blanking both edits before ticking makes the tick meet unfilled bounds.
        if (start.isEmpty()) {
            typeDate(m_form->StartDateEdit, QString());
            typeDate(m_form->EndDateEdit, QString());
        }
        clickFilter();
    }
    // Typed after ticking, so a whole date refilters and a half-typed one does not.
    if (!start.isEmpty())
        typeDate(m_form->StartDateEdit, start);
    if (!end.isEmpty())
        typeDate(m_form->EndDateEdit, end);
    const QString path = m_dir.filePath(QStringLiteral("heading.htm"));
    QFile::remove(path);
    m_prompt.fileNames.enqueue(path);
    QTest::mouseClick(m_form->HTMLBtn, Qt::LeftButton);
    // Splitting on '\n' leaves the '\r' at the end of each piece; index 6 is the heading line.
    const QList<QByteArray> lines = readFile(path).split('\n');
    QVERIFY(lines.size() > 6);
    QCOMPARE(QString::fromLatin1(lines[6]),
             QStringLiteral("<CENTER><FONT COLOR=\"#0000FF\"><H1> Velmora Software Labs </H1></FONT><hr> "
                            "<h3> LOG Report ") +
                 heading + QStringLiteral(" </CENTER>\r"));
}

void TestLogAnalyser::f1OpensTheHelp()
{
    // Constructing the help form registers it as the program's viewer, as the next check confirms.
    THelpForm help;
    m_form->show();
    // The key event is sent only once the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(THelpForm::programViewer() == &help);
    QTest::keyClick(m_form.get(), Qt::Key_F1);
    QVERIFY(help.isVisible());
    help.hide();
}

void TestLogAnalyser::reportOfAnEmptyView()
{
    fill(MarchLines);
    m_form->show();
    // Yes to the clear question leaves the view with no rows.
    m_prompt.answers.enqueue(UserPrompt::Yes);
    QTest::mouseClick(m_form->ClearBtn, Qt::LeftButton);
    const QString path = m_dir.filePath(QStringLiteral("empty.htm"));
    QFile::remove(path);
    m_prompt.fileNames.enqueue(path);
    QTest::mouseClick(m_form->HTMLBtn, Qt::LeftButton);

    // Unfiltered, the heading names all dates; the table holds only its
    // title row.
    const QList<QByteArray> lines = readFile(path).split('\n');
    QCOMPARE(lines.size(), 13); // 12 lines and the empty piece after the last
    QCOMPARE(lines[6], "<CENTER><FONT COLOR=\"#0000FF\"><H1> Velmora Software Labs </H1></FONT><hr> "
                       "<h3> LOG Report of all dates </CENTER>\r");
    QVERIFY(lines[8].startsWith("<TR><TD WIDTH=25% BGCOLOR=\"#FFFF00\">Event Time</TD>"));
    // The title row is followed directly by the table's end, with no data rows.
    QCOMPARE(lines[9], QByteArray("</TABLE>\r"));
    QCOMPARE(lines[11], QByteArray("</BODY></HTML>\r"));
    QCOMPARE(m_desktop.calls, QStringList{QStringLiteral("open|") + path});
}

void TestLogAnalyser::reportDialogAndOverwriteQuestion_data()
{
    QTest::addColumn<QString>("name");    // answer of the save dialog, in the scratch folder
    QTest::addColumn<bool>("exists");     // a file of the written name is there already
    QTest::addColumn<int>("answer");      // to the overwrite question
    QTest::addColumn<QString>("written"); // file written and opened, or empty
    // An empty name stands for a cancelled save dialog: nothing is written or opened.
    QTest::newRow("dialog cancelled") << QString() << false << int(UserPrompt::Cancel) << QString();
    QTest::newRow("new file") << "log.html" << false << int(UserPrompt::Cancel) << "log.html";
    // A name without an extension gets ".htm" added before the existence check.
    QTest::newRow("no extension: htm added") << "log" << false << int(UserPrompt::Cancel) << "log.htm";
    QTest::newRow("exists, Cancel") << "old.htm" << true << int(UserPrompt::Cancel) << QString();
    QTest::newRow("exists, OK") << "old.htm" << true << int(UserPrompt::Ok) << "old.htm";
    // "old" becomes old.htm, which exists, so the overwrite question is asked.
    QTest::newRow("exists under the added extension") << "old" << true << int(UserPrompt::Ok) << "old.htm";
}

void TestLogAnalyser::reportDialogAndOverwriteQuestion()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(QString, written);
    // A folder for each row, so the file listing below sees only what this row wrote.
    QTemporaryDir dir;
    fill(MarchLines);
    m_form->show();
    const QString oldFile = dir.filePath(QStringLiteral("old.htm"));
    if (exists)
        writeFile(oldFile, "old report");
    m_prompt.fileNames.enqueue(name.isEmpty() ? QString() : dir.filePath(name));
    // Queued in every row but consumed only when the overwrite question is actually asked.
    m_prompt.answers.enqueue(UserPrompt::Answer(answer));
    QTest::mouseClick(m_form->HTMLBtn, Qt::LeftButton);

    QStringList questions;
    // Only overwrite questions are collected; the save dialog's own record is skipped.
    for (const auto &s : m_prompt.shown)
        if (s.kind == QLatin1String("okCancel"))
            questions << s.title + QLatin1Char('|') + s.text;
    QCOMPARE(questions,
             exists ? QStringList{QStringLiteral("Attention|File already exists. Overwrate?")} : QStringList());
    if (written.isEmpty()) {
        QVERIFY(m_desktop.calls.isEmpty());
        if (exists)
            QCOMPARE(readFile(oldFile), QByteArray("old report"));
        // No report was written next to old.htm or in its place.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 exists ? QStringList{QStringLiteral("old.htm")} : QStringList());
        return;
    }
    const QString path = dir.filePath(written);
    QCOMPARE(m_desktop.calls, QStringList{QStringLiteral("open|") + path});
    QVERIFY(readFile(path).startsWith("<HTML>"));
    // All seven lines unfiltered; the title row starts "<TR><TD WIDTH", so it is not counted.
    QCOMPARE(readFile(path).count("<TR><TD>"), 7);
}

void TestLogAnalyser::unwritableReportIsNamedAndNotOpened_data()
{
    QTest::addColumn<QString>("target"); // relative to the scratch folder
    QTest::addColumn<bool>("asked");     // the overwrite question comes first
    QTest::newRow("under a regular file") << "plain.txt/report.htm" << false;
    QTest::newRow("a folder") << "folder.htm" << true;
}

void TestLogAnalyser::unwritableReportIsNamedAndNotOpened()
{
    QFETCH(QString, target);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    // A regular file here means no path can be created beneath it.
    writeFile(dir.filePath(QStringLiteral("plain.txt")), "a file, not a folder");
    // A folder with a report's name exists, so the overwrite question comes first and then the
    // write fails.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.htm")));
    fill(MarchLines);
    m_form->show();
    const QString path = dir.filePath(target);
    m_prompt.fileNames.enqueue(path);
    // Ok answers the overwrite question when one is asked.
    m_prompt.answers.enqueue(UserPrompt::Ok);
    QTest::mouseClick(m_form->HTMLBtn, Qt::LeftButton);

    QVERIFY(m_desktop.calls.isEmpty());
    // The save dialog, then the overwrite question if asked, then the error message.
    QCOMPARE(m_prompt.shown.size(), asked ? 3 : 2);
    const ScriptedPrompt::Shown &message = m_prompt.shown.last();
    QCOMPARE(message.kind, QStringLiteral("message"));
    QCOMPARE(message.title, QStringLiteral("Error"));
    QVERIFY2(message.text.contains(path), qPrintable(message.text));
    // A failed write leaves the file and the folder exactly as they were.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("plain.txt"))), QByteArray("a file, not a folder"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder.htm"))).isDir());
}

void TestLogAnalyser::opensModallyAndClosesWithOk()
{
    fill(MarchLines);
    int rowsWhenOpen = -1;
    bool modal = false;
    // runModal runs the first lambda while the second is blocked in Execute's modal loop.
    const int result = runModal(
        m_form.get(),
        [&] {
            // The list is already built by the time the modal loop runs.
            rowsWhenOpen = m_form->viewModel()->rowCount();
            modal = QApplication::activeModalWidget() == m_form.get();
            QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
        },
        [&] { return m_form->Execute(); });
    // OK closes the form with Accepted.
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(modal);
    QCOMPARE(rowsWhenOpen, 7);
}

void TestLogAnalyser::rowUnderTheMouseAndCutTextTooltips()
{
    // A 200-character host cannot fit in column 1, while "OK" fits in column 2.
    fill({QStringLiteral("05.03.2005 10:00:00;;") + QString(200, QLatin1Char('h')) + QStringLiteral(";;OK;;Ping")});
    runModal(
        m_form.get(),
        [&] {
            QTableView *view = m_form->LogListView;
            QWidget *viewport = view->viewport();
            // The centre of row 0's cell in the given column, in viewport coordinates.
            auto centre = [&](int column) { return view->visualRect(view->model()->index(0, column)).center(); };
            // The pointer is a hand over a row and an arrow again off it.
            QTest::mouseMove(viewport, centre(0));
            // The cursor changes after the move event is handled, so the check is retried until it
            // does.
            QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
            // Near the bottom left of the viewport, below the only row.
            QTest::mouseMove(viewport, QPoint(5, viewport->height() - 5));
            QTRY_VERIFY(viewport->cursor().shape() != Qt::PointingHandCursor);
            // A tooltip only for the cell whose text is cut off.
            auto tip = [&](int column) {
                QToolTip::hideText(); // the tip fades out after a moment
                (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
                // Sends the tooltip request directly instead of waiting for the hover delay.
                QHelpEvent e(QEvent::ToolTip, centre(column), viewport->mapToGlobal(centre(column)));
                QApplication::sendEvent(viewport, &e);
                return QToolTip::isVisible() ? QToolTip::text() : QString();
            };
            QCOMPARE(tip(1), QString(200, QLatin1Char('h')));
            // Text that fits gets no tooltip.
            QCOMPARE(tip(2), QString());
            // Closing with OK ends the modal loop started by Execute.
            QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
        },
        [&] { return m_form->Execute(); });
}

// Creates the application object the widgets need and runs each private slot as a test, with init
// and cleanup around each one.
QTEST_MAIN(TestLogAnalyser)
#include "test_loganalyser.moc"
