#pragma once

#include "core/projectfile.h"

#include <QElapsedTimer>
#include <QObject>

class ObserverListView;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class Session;

// The main window's status bar, a view of the session:
// - HintPanel: the hint of the action or control under the mouse;
// - EmptyPanel: an empty panel, as the window always had;
// - CausePanel: the selected row's cause ("connection refused", "answered
//   in 12 ms"), kept up to date while its outcomes come in;
// - while a project loads (Open or Append), LoadPanel says how far it is
//   ("Reading big.snv: 12,000 of 50,000 objects") beside LoadProgress, and
//   CancelLoadButton stops the load: the project stays as it was;
// - ProblemPanel: what fails now (the session's problems: a store that
//   cannot be written, alert deliveries that fail), in red, every line in its
//   tooltip; hidden while all is well.
class MainStatus : public QObject
{
    Q_OBJECT
public:
    // The bar, the session and the list are borrowed; the panels belong to
    // the bar.
    MainStatus(QStatusBar *bar, Session &session, ObserverListView *list);

    QLabel *HintPanel;
    QLabel *EmptyPanel;
    QLabel *CausePanel;
    QLabel *LoadPanel;
    QProgressBar *LoadProgress;
    QPushButton *CancelLoadButton;
    QLabel *ProblemPanel;

private:
    void showCause();
    void showProblems();
    void showLoad(bool loading);

    Session &m_session;
    ObserverListView *m_list;
    QString m_loadName;
    ProjectController::LoadStage m_loadStage = ProjectController::LoadStage::Reading;
    QElapsedTimer m_loadShown; // when the load's progress was last shown
};
