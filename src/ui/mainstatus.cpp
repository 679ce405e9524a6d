/*
 * Builds the status bar's panels as children of the bar and keeps them in step with the session
 * through signals. Selection and model changes refresh CausePanel through showCause. The project
 * controller's loadStarted, loadProgress and loadFinished drive the load label, the progress bar
 * and the Cancel button, and showLoad switches them on and off. The session's problem list drives
 * ProblemPanel through showProblems. loadStarted must come before a load's progress reports, since
 * it sets the file name and resets the throttle timer those reports use.
 */
#include "mainstatus.h"

#include "app/session.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "observerlist.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

MainStatus::MainStatus(QStatusBar *bar, Session &session, ObserverListView *list)
    : QObject(bar), m_session(session), m_list(list)
{
    // HintPanel and EmptyPanel are added with addWidget, so they sit on the left in this order;
    // the load and problem panels below use addPermanentWidget and stay on the right.
    HintPanel = new QLabel(QStringLiteral("Status"), bar);
    HintPanel->setObjectName(QStringLiteral("HintPanel"));
    HintPanel->setFixedWidth(300);
    EmptyPanel = new QLabel(bar);
    EmptyPanel->setObjectName(QStringLiteral("EmptyPanel"));
    EmptyPanel->setFixedWidth(50);
    for (QLabel *l : {HintPanel, EmptyPanel})
        l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    bar->addWidget(HintPanel);
    bar->addWidget(EmptyPanel);
    bar->setSizeGripEnabled(true);

    CausePanel = new QLabel(bar);
    CausePanel->setObjectName(QStringLiteral("CausePanel"));
    // Stretch factor 1 gives the cause all the width the fixed-size panels leave.
    bar->addWidget(CausePanel, 1);
    MonitorEngine &engine = session.engine();
    // A new selection, a reset or removed rows can each change which object the selected row
    // holds, so each of them re-reads the cause.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainStatus::showCause);
    connect(engine.model(), &QAbstractItemModel::modelReset, this, &MainStatus::showCause);
    connect(engine.model(), &QAbstractItemModel::rowsRemoved, this, &MainStatus::showCause);
    connect(engine.model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                // Only a change that covers the selected row re-reads the cause: with rows 10 to
                // 20 changed and row 25 selected, nothing is redrawn.
                const int row = m_list->selectedRow();
                if (row >= first.row() && row <= last.row())
                    showCause();
            });

    // The load of a project: how far it is, and a way to stop it.
    LoadPanel = new QLabel(bar);
    LoadPanel->setObjectName(QStringLiteral("LoadPanel"));
    LoadProgress = new QProgressBar(bar);
    LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
    LoadProgress->setFixedWidth(120);
    LoadProgress->setTextVisible(false);
    CancelLoadButton = new QPushButton(QStringLiteral("Cancel"), bar);
    CancelLoadButton->setObjectName(QStringLiteral("CancelLoadButton"));
    CancelLoadButton->setToolTip(QStringLiteral("Stop loading; the project stays as it was"));
    for (QWidget *w : {static_cast<QWidget *>(LoadPanel), static_cast<QWidget *>(LoadProgress),
                       static_cast<QWidget *>(CancelLoadButton)})
        bar->addPermanentWidget(w);
    showLoad(false);
    connect(CancelLoadButton, &QPushButton::clicked, &session, &Session::cancelLoad);
    ProjectController &project = session.project();
    connect(&project, &ProjectController::loadStarted, this, [this](const QString &path) {
        m_loadName = QFileInfo(path).fileName();
        // An invalid timer lets the first report of this load through the throttle below.
        m_loadShown.invalidate();
        // A range of 0 to 0 shows a busy bar until a report brings a total.
        LoadProgress->setRange(0, 0);
        LoadPanel->setText(QStringLiteral("Reading %1").arg(m_loadName));
        showLoad(true);
    });
    connect(&project, &ProjectController::loadProgress, this,
            [this](ProjectController::LoadStage stage, int done, int total) {
                // A few times a second is enough to show the progress; the
                // bar repaints at once on each change, which a large project
                // would pay for a hundred times.
                const bool stageChanged = stage != m_loadStage;
                m_loadStage = stage;
                // A report is dropped only while all of these hold: the stage is unchanged, done
                // is below total, and the last shown report was under 100 ms ago. A finished count
                // or a new stage always shows, so 400 of 50,000 after 30 ms is dropped but 50,000
                // of 50,000 is not.
                if (!stageChanged && done < total && m_loadShown.isValid() && m_loadShown.elapsed() < 100)
                    return;
                m_loadShown.start();
                const QLocale locale;
                LoadPanel->setText(QStringLiteral("%1 %2: %3 of %4 objects")
                                       .arg(stage == ProjectController::LoadStage::Reading ? QStringLiteral("Reading")
                                                                                           : QStringLiteral("Adding"),
                                            m_loadName, locale.toString(done), locale.toString(total)));
                // The bar would repaint the whole window at once; its new
                // value is drawn with the window's next paint instead.
                LoadProgress->setUpdatesEnabled(false);
                // qMax(total, 1) keeps a total of 0 from turning the range back into 0 to 0 and
                // the busy bar. The value is clamped into that range, so a done above total fills
                // the bar.
                LoadProgress->setRange(0, qMax(total, 1));
                LoadProgress->setValue(qMin(done, qMax(total, 1)));
                LoadProgress->setUpdatesEnabled(true);
            });
    connect(&project, &ProjectController::loadFinished, this, [this] { showLoad(false); });

    // What fails now.
    ProblemPanel = new QLabel(bar);
    ProblemPanel->setObjectName(QStringLiteral("ProblemPanel"));
    ProblemPanel->setStyleSheet(QStringLiteral("color: #b00000;"));
    bar->addPermanentWidget(ProblemPanel);
    connect(&session, &Session::problemsChanged, this, &MainStatus::showProblems);
    showProblems();
}

void MainStatus::showCause()
{
    const ObserverObject *o = m_session.engine().object(m_list->selectedRow());
    CausePanel->setText(o ? ObserverRowModel::causeText(*o) : QString());
}

void MainStatus::showProblems()
{
    const QStringList lines = m_session.problems();
    // The first line, and how many more there are; all of them in the
    // tooltip.
    QString text = lines.value(0);
    // Three problems give the first line plus " (and 2 more)"; none give an empty text.
    if (lines.size() > 1)
        text += QStringLiteral(" (and %1 more)").arg(lines.size() - 1);
    ProblemPanel->setText(text);
    ProblemPanel->setToolTip(lines.join(QLatin1Char('\n')));
    // Hidden while there are no problems, so no empty red panel stays on the bar.
    ProblemPanel->setVisible(!lines.isEmpty());
}

void MainStatus::showLoad(bool loading)
{
    LoadPanel->setVisible(loading);
    LoadProgress->setVisible(loading);
    CancelLoadButton->setVisible(loading);
    if (!loading)
        LoadPanel->clear();
}
