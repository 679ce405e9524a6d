/*
 * The editor dialog for alert profiles: a profile list, two checkable action lists (Dead and
 * Alive) and one shared area below them where at most one parameter panel shows. Every check
 * change and accepted parameter edit goes straight into the AlertProfileList, or into the web
 * services store for the web service row, so the form holds no copy of its own. m_loading is set
 * while the form fills check marks and edits itself, so the change handlers skip those updates.
 * The text panels live in m_panels, positioned by panelIndex, and each edit's handler holds a
 * reference to its slot there. accept keeps the dialog open while a shown program or web service
 * panel holds text that would be refused.
 */
#include "alertprofileform.h"

#include "alerts/programlauncher.h"
#include "alerts/webserviceform.h"
#include "alerts/webservices.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicestore.h"
#include "core/prompt.h"
#include "widgets/dialogbuttons.h"
#include "widgets/namelist.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// The filters the file dialog shows: the named type first, then every file.
// "*" rather than "*.*": on this system most files, programs above all, have
// no extension.
const QString TAlertProfileForm::ProgramFilter = QStringLiteral("Executable Files (EXE) (*.exe);;All files (*)");
const QString TAlertProfileForm::SoundFilter = QStringLiteral("Sound Files (WAV) (*.wav);;All files (*)");

namespace
{

// Position of a parameter panel in the panel array: actions 1 to 4, Dead
// side first.
int panelIndex(bool alive, int action)
{
    // Valid only for actions 1 to 4: Dead Play Sound (1) gives 0 and Alive Send net message (4)
    // gives 4 + 4 - 1 = 7, so the eight slots are 0 to 7.
    return (alive ? 4 : 0) + action - 1;
}

// The actions with a text field; Show Message, Reboot and the web service row get nothing from
// m_panels.
bool hasPanel(int action)
{
    return action >= aaPlaySound && action <= aaSendNetMessage;
}

} // namespace

// m_prompt may be null: then choosing a file, "New" and the error messages do nothing. The profile
// list is only referenced, so profiles replaced elsewhere are picked up by syncNames.
TAlertProfileForm::TAlertProfileForm(AlertProfileList &profiles, UserPrompt *prompt, QWidget *parent)
    : TEditorDialog(parent), m_profiles(profiles), m_prompt(prompt)
{
    setObjectName(QStringLiteral("AlertProfileForm"));
    setWindowTitle(QStringLiteral("Alert Profile"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    ProfileLabel = new QLabel(QStringLiteral("Alert Profile:"), this);
    ProfileListBox = new QListWidget(this);
    ProfileListBox->setObjectName(QStringLiteral("ProfileListBox"));
    ProfileListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row i must stay profile i, because the selected row is used directly as the profile index.
    ProfileListBox->setSortingEnabled(false);
    ProfileListBox->setFixedWidth(150);
    ProfileLabel->setBuddy(ProfileListBox);

    NewProfileButton = new QPushButton(QStringLiteral("New"), this);
    NewProfileButton->setObjectName(QStringLiteral("NewProfileButton"));
    // Enter in the dialog must not press New or Delete.
    NewProfileButton->setAutoDefault(false);
    DeleteProfileButton = new QPushButton(QStringLiteral("Delete"), this);
    DeleteProfileButton->setObjectName(QStringLiteral("DeleteProfileButton"));
    DeleteProfileButton->setAutoDefault(false);

    DeadLabel = new QLabel(QStringLiteral("Action when status - Dead:"), this);
    DeadListBox = makeActionList(QStringLiteral("DeadListBox"));
    DeadLabel->setBuddy(DeadListBox);
    AliveLabel = new QLabel(QStringLiteral("Action when status - Alive:"), this);
    AliveListBox = makeActionList(QStringLiteral("AliveListBox"));
    AliveLabel->setBuddy(AliveListBox);

    // The eight parameter panels share one place under the action lists;
    // at most one of them is shown.
    auto *panelArea = new QWidget(this);
    panelArea->setObjectName(QStringLiteral("ParamsArea"));
    auto *panelGrid = new QGridLayout(panelArea);
    panelGrid->setContentsMargins(0, 0, 0, 0);

    const QString dead = QStringLiteral("Dead"), alive = QStringLiteral("Alive");
    const QString mailTo = QStringLiteral("Mail Message To"), netTo = QStringLiteral("NET Message To");
    // makePanel fills the slot passed to it and returns the frame, which is named afterwards.
    SoundPanel =
        makePanel(slot(false, aaPlaySound), false, aaPlaySound, QStringLiteral("Dead Sound Params:"), dead,
                  QStringLiteral("DeadSoundEdit"), &DeadSoundButton, QStringLiteral("DeadSoundButton"), SoundFilter);
    SoundPanel->setObjectName(QStringLiteral("SoundPanel"));
    ExecutePanel = makePanel(slot(false, aaExecuteProgram), false, aaExecuteProgram,
                             QStringLiteral("Dead Execute Program Params:"), dead, QStringLiteral("DeadExecEdit"),
                             &SelectDeadProgramButton, QStringLiteral("SelectDeadProgramButton"), ProgramFilter);
    ExecutePanel->setObjectName(QStringLiteral("ExecutePanel"));
    EMailPanel = makePanel(slot(false, aaSendEMail), false, aaSendEMail, QStringLiteral("Dead E-Mail Params:"), mailTo,
                           QStringLiteral("EMailEdit"), nullptr, QString(), QString());
    EMailPanel->setObjectName(QStringLiteral("EMailPanel"));
    NetPanel = makePanel(slot(false, aaSendNetMessage), false, aaSendNetMessage, QStringLiteral("Dead NET Params:"),
                         netTo, QStringLiteral("NetMessageEdit"), nullptr, QString(), QString());
    NetPanel->setObjectName(QStringLiteral("NetPanel"));
    AliveSoundPanel =
        makePanel(slot(true, aaPlaySound), true, aaPlaySound, QStringLiteral("Alive Sound Params:"), alive,
                  QStringLiteral("AliveSoundEdit"), &AliveSoundButton, QStringLiteral("AliveSoundButton"), SoundFilter);
    AliveSoundPanel->setObjectName(QStringLiteral("AliveSoundPanel"));
    AliveExecutePanel =
        makePanel(slot(true, aaExecuteProgram), true, aaExecuteProgram, QStringLiteral("Alive Execute Program Params:"),
                  alive, QStringLiteral("AliveExecEdit"), &DeadSoundProgramButton,
                  QStringLiteral("DeadSoundProgramButton"), ProgramFilter);
    AliveExecutePanel->setObjectName(QStringLiteral("AliveExecutePanel"));
    AliveEMailPanel = makePanel(slot(true, aaSendEMail), true, aaSendEMail, QStringLiteral("Alive E-Mail Params:"),
                                mailTo, QStringLiteral("AliveEMailEdit"), nullptr, QString(), QString());
    AliveEMailPanel->setObjectName(QStringLiteral("AliveEMailPanel"));
    AliveNetPanel = makePanel(slot(true, aaSendNetMessage), true, aaSendNetMessage, QStringLiteral("Alive NET Params:"),
                              netTo, QStringLiteral("AliveNetMessagEdit"), nullptr, QString(), QString());
    AliveNetPanel->setObjectName(QStringLiteral("AliveNetPanel"));

    // The edits are read back from the slots only after all eight panels exist.
    DeadSoundEdit = slot(false, aaPlaySound).edit;
    DeadExecEdit = slot(false, aaExecuteProgram).edit;
    EMailEdit = slot(false, aaSendEMail).edit;
    NetMessageEdit = slot(false, aaSendNetMessage).edit;
    AliveSoundEdit = slot(true, aaPlaySound).edit;
    AliveExecEdit = slot(true, aaExecuteProgram).edit;
    AliveEMailEdit = slot(true, aaSendEMail).edit;
    AliveNetMessagEdit = slot(true, aaSendNetMessage).edit;
    DeadExecNote = slot(false, aaExecuteProgram).note;
    DeadExecNote->setObjectName(QStringLiteral("DeadExecNote"));
    AliveExecNote = slot(true, aaExecuteProgram).note;
    AliveExecNote->setObjectName(QStringLiteral("AliveExecNote"));

    DeadWebPanel = new WebServicePanel(false, panelArea);
    AliveWebPanel = new WebServicePanel(true, panelArea);
    // The two web panels and all eight text panels are stacked in one grid cell; the cell takes
    // the tallest one's height.
    int areaHeight = 0;
    for (WebServicePanel *w : {DeadWebPanel, AliveWebPanel}) {
        w->hide();
        panelGrid->addWidget(w, 0, 0);
        // Tall enough for the service with the most fields.
        areaHeight = qMax(areaHeight, w->tallestHeight());
    }
    for (const Panel &p : m_panels) {
        panelGrid->addWidget(p.panel, 0, 0);
        areaHeight = qMax(areaHeight, p.panel->sizeHint().height());
    }
    // The area keeps its height with every panel hidden, so the window's
    // size does not change when a panel appears.
    panelArea->setFixedHeight(areaHeight);

    const OkCancelButtons closeButtons = makeOkCancelButtons(this, ReturnOnCancel::PressesOk);
    OKButton = closeButtons.ok;
    CancelButton = closeButtons.cancel;

    auto *profileButtons = new QHBoxLayout;
    profileButtons->addWidget(NewProfileButton);
    profileButtons->addWidget(DeleteProfileButton);

    auto *grid = new QGridLayout(this);
    grid->setHorizontalSpacing(10);
    grid->addWidget(ProfileLabel, 0, 0);
    grid->addWidget(DeadLabel, 0, 1);
    grid->addWidget(AliveLabel, 0, 2);
    grid->addWidget(ProfileListBox, 1, 0, 2, 1);
    grid->addWidget(DeadListBox, 1, 1);
    grid->addWidget(AliveListBox, 1, 2);
    grid->addWidget(panelArea, 2, 1, 1, 2);
    grid->addLayout(profileButtons, 3, 0);
    grid->addLayout(closeButtons.row, 3, 1, 1, 2);
    // The window takes the layout's size and cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(ProfileListBox, &QListWidget::itemSelectionChanged, this, &TAlertProfileForm::ProfileListBoxClick);
    connect(NewProfileButton, &QPushButton::clicked, this, &TAlertProfileForm::NewProfileButtonClick);
    connect(DeleteProfileButton, &QPushButton::clicked, this, &TAlertProfileForm::DeleteProfileButtonClick);

    // side false is the Dead list, true the Alive list.
    for (bool side : {false, true}) {
        QListWidget *list = side ? AliveListBox : DeadListBox;
        // A check mark changed by mouse or keyboard is stored at once.
        connect(list, &QListWidget::itemChanged, this,
                [this, side](QListWidgetItem *item) { actionCheckChanged(side, item); });
        // A click shows the clicked action's panel; so does moving to an
        // action with the keyboard.
        connect(list, &QListWidget::itemClicked, this, [this, side] { actionListClick(side); });
        connect(list, &QListWidget::currentRowChanged, this, [this, side] { actionListClick(side); });
    }

    // Fills the lines and runs ProfileListBoxClick, which leaves both action lists disabled until
    // a profile is selected.
    reloadNames();
}

QListWidget *TAlertProfileForm::makeActionList(const QString &name)
{
    auto *list = new QListWidget(this);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows 0 to 5 are the AlertAction values, so a row number is the action index; the web service
    // line comes last.
    for (int a = 0; a <= WebServiceAction; ++a) {
        auto *item =
            new QListWidgetItem(a == WebServiceAction ? webServiceActionText() : AlertProfiles::actionText(a), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Exactly the seven lines, no scrolling.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Height and width are fixed from the row and column size hints, so every line shows and
    // neither scroll bar is needed.
    const int rows = list->sizeHintForRow(0) * (WebServiceAction + 1);
    list->setFixedHeight(rows + 2 * list->frameWidth() + 4);
    list->setFixedWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 24);
    list->setEnabled(false);
    return list;
}

QWidget *TAlertProfileForm::makePanel(Panel &p, bool alive, int action, const QString &heading, const QString &label,
                                      const QString &editName, QToolButton **fileButton, const QString &buttonName,
                                      const QString &filter)
{
    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    auto *headingLabel = new QLabel(heading, panel);
    QFont bold = headingLabel->font();
    bold.setBold(true);
    headingLabel->setFont(bold);

    auto *edit = new QLineEdit(panel);
    edit->setObjectName(editName);
    // 255 for sound and program, 100 for the recipients, matching what setParameter stores.
    edit->setMaxLength(AlertProfiles::parameterCapacity(action));
    auto *editLabel = new QLabel(label, panel);
    editLabel->setBuddy(edit);

    auto *row = new QHBoxLayout;
    row->addWidget(editLabel);
    row->addWidget(edit, 1);
    // Mail and net panels pass no button pointer and get no "..." button.
    if (fileButton) {
        auto *button = new QToolButton(panel);
        button->setObjectName(buttonName);
        button->setText(QStringLiteral("..."));
        row->addWidget(button);
        *fileButton = button;
        connect(button, &QToolButton::clicked, this, [this, edit, filter] { chooseFile(edit, filter); });
    }
    auto *box = new QVBoxLayout(panel);
    box->addWidget(headingLabel);
    box->addLayout(row);
    // Only the program panels get a note; its presence is what parameterEdited and accept test to
    // tell them apart.
    if (action == aaExecuteProgram) {
        // Room for the reason a text is refused, kept when it is hidden so
        // the panel does not jump.
        auto *note = new QLabel(panel);
        note->setStyleSheet(QStringLiteral("color: #b00020;"));
        note->setWordWrap(true);
        QSizePolicy keep = note->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        note->setSizePolicy(keep);
        note->hide();
        box->addWidget(note);
        p.note = note;
    }
    box->addStretch(1);

    p.panel = panel;
    p.edit = edit;
    p.alive = alive;
    p.action = action;
    // p is a slot in m_panels; the handler reads side and action from it on every edit.
    connect(edit, &QLineEdit::textChanged, this, [this, &p](const QString &text) { parameterEdited(p, text); });
    panel->hide();
    return panel;
}

// No range check; callers pass only actions 1 to 4.
TAlertProfileForm::Panel &TAlertProfileForm::slot(bool alive, int action)
{
    return m_panels[size_t(panelIndex(alive, action))];
}

// The checked form of slot(): nullptr for any action without a text field.
const TAlertProfileForm::Panel *TAlertProfileForm::slotOf(bool alive, int action) const
{
    return hasPanel(action) ? &m_panels[size_t(panelIndex(alive, action))] : nullptr;
}

// services may be null; the check marks are reloaded because the web service row's mark comes from
// the store.
void TAlertProfileForm::setWebServices(WebServices *services)
{
    m_webServices = services;
    DeadWebPanel->setServices(services);
    AliveWebPanel->setServices(services);
    loadCheckMarks();
}

// The web panel for the web service row, the frame for actions 1 to 4, otherwise nullptr.
QWidget *TAlertProfileForm::panel(bool alive, int action) const
{
    if (action == WebServiceAction)
        return webPanel(alive);
    const Panel *p = slotOf(alive, action);
    return p ? p->panel : nullptr;
}

QLineEdit *TAlertProfileForm::panelEdit(bool alive, int action) const
{
    const Panel *p = slotOf(alive, action);
    return p ? p->edit : nullptr;
}

// The lines are refilled even when load fails, since a damaged file still leaves the records read
// before the damage.
bool TAlertProfileForm::LoadProfiles(QString *problem)
{
    const bool ok = m_profiles.load(problem);
    reloadNames();
    return ok;
}

bool TAlertProfileForm::SaveProfiles(QString *error)
{
    return m_profiles.save(error);
}

void TAlertProfileForm::reloadNames()
{
    NameList::fill(ProfileListBox, m_profiles.names());
    ProfileListBoxClick();
}

int TAlertProfileForm::selectedProfile() const
{
    // Callers treat a negative result as no profile selected.
    return NameList::selectedRow(ProfileListBox, m_profiles.count());
}

QString TAlertProfileForm::selectedProfileName() const
{
    const AlertProfile *p = m_profiles.profile(selectedProfile());
    return p ? p->Name : QString();
}

void TAlertProfileForm::syncNames()
{
    // The profiles may have been replaced since the lines were filled in.
    if (!NameList::sync(ProfileListBox, m_profiles.names()))
        reloadNames();
}

// selectProfileByName passes -1 for an empty or unknown name.
void TAlertProfileForm::selectProfile(int index)
{
    syncNames();
    NameList::select(ProfileListBox, index);
    // The signal does not fire when the selection stays as it was.
    ProfileListBoxClick();
}

void TAlertProfileForm::selectProfileByName(const QString &name)
{
    selectProfile(name.isEmpty() ? -1 : m_profiles.find(name));
}

// Panels are hidden first, so the dialog opens with none shown; ProfileListBoxClick refreshes only
// visible panels.
void TAlertProfileForm::FormShow()
{
    syncNames();
    hidePanels();
    ProfileListBoxClick();
}

void TAlertProfileForm::ProfileListBoxClick()
{
    // Both action lists are usable only while a profile is selected; the check marks are reloaded,
    // and all cleared when none is.
    const int sel = selectedProfile();
    DeadListBox->setEnabled(sel >= 0);
    AliveListBox->setEnabled(sel >= 0);
    loadCheckMarks();
    if (sel < 0) {
        hidePanels();
        return;
    }
    // A panel left open now shows (and edits) the newly selected profile's
    // value, never the previous profile's.
    for (const Panel &p : m_panels)
        if (!p.panel->isHidden())
            loadPanelEdit(p);
    // The store is keyed by profile name, so the web panel reloads by the new selection's name.
    for (WebServicePanel *w : {DeadWebPanel, AliveWebPanel})
        if (!w->isHidden())
            w->load(selectedProfileName());
}

void TAlertProfileForm::loadCheckMarks()
{
    const AlertProfile *p = m_profiles.profile(selectedProfile());
    // Keeps itemChanged from writing these marks back as edits.
    m_loading = true;
    for (int a = 0; a < AlertActionCount; ++a) {
        DeadListBox->item(a)->setCheckState(p && p->action(false, a) ? Qt::Checked : Qt::Unchecked);
        AliveListBox->item(a)->setCheckState(p && p->action(true, a) ? Qt::Checked : Qt::Unchecked);
    }
    for (bool alive : {false, true}) {
        // The web service mark is on only with web services present and the store reporting that
        // side enabled for this name.
        const bool on = p && m_webServices && m_webServices->store().enabled(p->Name, alive);
        (alive ? AliveListBox : DeadListBox)->item(WebServiceAction)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    m_loading = false;
}

void TAlertProfileForm::hidePanels()
{
    for (const Panel &p : m_panels)
        p.panel->hide();
    DeadWebPanel->hide();
    AliveWebPanel->hide();
}

void TAlertProfileForm::loadPanelEdit(const Panel &p)
{
    const AlertProfile *profile = m_profiles.profile(selectedProfile());
    // setText fires textChanged; m_loading stops it being stored again. The note is hidden because
    // stored text was accepted.
    m_loading = true;
    p.edit->setText(profile ? profile->parameter(p.alive, p.action) : QString());
    m_loading = false;
    if (p.note)
        p.note->hide();
}

// Empty when the launcher accepts the text, otherwise "Not stored: " and the reason.
QString TAlertProfileForm::programProblem(const QString &text)
{
    const QString problem = ProgramLauncher::syntaxProblem(text);
    return problem.isEmpty() ? QString() : QStringLiteral("Not stored: %1.").arg(problem);
}

void TAlertProfileForm::actionCheckChanged(bool alive, QListWidgetItem *item)
{
    if (m_loading)
        return;
    const int sel = selectedProfile();
    QListWidget *list = alive ? AliveListBox : DeadListBox;
    // The row number is the action index, 0 to 5 or the web service row.
    const int action = list->row(item);
    if (sel >= 0)
        setActionFlag(sel, alive, action, item->checkState() == Qt::Checked);
}

void TAlertProfileForm::setActionFlag(int profile, bool alive, int action, bool on)
{
    // setAction itself rejects indexes outside 0 to 5.
    if (action != WebServiceAction) {
        m_profiles.setAction(profile, alive, action, on);
        return;
    }
    // Kept beside profile.dat, whose records keep their bytes.
    if (!m_webServices)
        return;
    const QString name = m_profiles.at(profile).Name;
    // The side's whole settings are read and written back, so only the enabled flag changes.
    WebServiceSettings s = m_webServices->store().settings(name, alive);
    s.enabled = on;
    m_webServices->store().setSettings(name, alive, s);
}

void TAlertProfileForm::DeadListBoxClick()
{
    actionListClick(false);
}

void TAlertProfileForm::AliveListBoxClick()
{
    actionListClick(true);
}

// Runs on a click and on a row change, possibly both for one click; each run stores the current
// row's mark again and shows its panel afresh.
void TAlertProfileForm::actionListClick(bool alive)
{
    const int sel = selectedProfile();
    QListWidget *list = alive ? AliveListBox : DeadListBox;
    // -1 when the list has no current row.
    const int action = list->currentRow();
    if (sel < 0 || action < 0)
        return;
    setActionFlag(sel, alive, action, list->item(action)->checkState() == Qt::Checked);
    hidePanels();
    // Sound, program, mail, net recipient and web service have a panel; it
    // is shown whether or not the action is switched on.
    if (const Panel *p = slotOf(alive, action)) {
        // Reloading also replaces refused program text left in the edit with the stored value.
        loadPanelEdit(*p);
        p->panel->show();
    } else if (action == WebServiceAction) {
        webPanel(alive)->load(m_profiles.at(sel).Name);
        webPanel(alive)->show();
    }
}

void TAlertProfileForm::parameterEdited(const Panel &p, const QString &text)
{
    if (m_loading)
        return;
    if (p.note) {
        // A program with arguments that cannot be split (an unclosed quote)
        // would never start: it is refused here, where it can be corrected,
        // and the last acceptable text stays stored meanwhile.
        const QString problem = programProblem(text);
        p.note->setText(problem);
        p.note->setVisible(!problem.isEmpty());
        if (!problem.isEmpty())
            return;
    }
    // setParameter cuts the text to the field's capacity.
    const int sel = selectedProfile();
    if (sel >= 0)
        m_profiles.setParameter(sel, p.alive, p.action, text);
}

// Only shown panels are checked: a hidden program panel's stored value is the last accepted text.
// The first problem found moves focus there and keeps the dialog open, also without a prompt.
void TAlertProfileForm::accept()
{
    for (const Panel &p : m_panels) {
        if (!p.note || p.panel->isHidden())
            continue;
        const QString problem = programProblem(p.edit->text());
        if (problem.isEmpty())
            continue;
        if (m_prompt)
            m_prompt->message(QStringLiteral("Error"),
                              QStringLiteral("The %1 program and its arguments are not stored: %2")
                                  .arg(p.alive ? QStringLiteral("Alive") : QStringLiteral("Dead"),
                                       ProgramLauncher::syntaxProblem(p.edit->text())));
        p.edit->setFocus();
        return;
    }
    for (WebServicePanel *w : {DeadWebPanel, AliveWebPanel}) {
        if (w->isHidden() || w->problem().isEmpty())
            continue;
        if (m_prompt)
            m_prompt->message(QStringLiteral("Error"),
                              QStringLiteral("The %1 web service settings are not stored: %2")
                                  .arg(w->alive() ? QStringLiteral("Alive") : QStringLiteral("Dead"), w->problem()));
        w->setFocus();
        return;
    }
    TEditorDialog::accept();
}

// done runs for OK and Cancel alike, so pending token writes are flushed either way.
void TAlertProfileForm::done(int result)
{
    // Tokens typed a moment ago go to the secret store now.
    if (m_webServices)
        m_webServices->secrets().flushWrites();
    TEditorDialog::done(result);
}

// The dialog starts at the current text; an empty result (cancelled) leaves the edit unchanged.
// setText fires textChanged, so a chosen path is checked and stored like typed text.
void TAlertProfileForm::chooseFile(QLineEdit *edit, const QString &filter)
{
    if (!m_prompt)
        return;
    const QString path = m_prompt->openFileName(filter, QString(), edit->text());
    if (!path.isEmpty())
        edit->setText(path);
}

// inputText returning false means the user cancelled. addProfile cuts the name to 255 and compares
// ignoring case.
void TAlertProfileForm::NewProfileButtonClick()
{
    if (!m_prompt)
        return;
    QString name;
    if (!m_prompt->inputText(QStringLiteral("New profile"), QStringLiteral("Input new profile name"), name))
        return;
    const int index = m_profiles.addProfile(name);
    if (index < 0) {
        m_prompt->message(QStringLiteral("Error"), QString::fromLatin1(AlertProfileList::DuplicateNameMessage));
        return;
    }
    // A new profile starts with nothing, also when an old one had its name.
    if (m_webServices)
        m_webServices->removeProfile(m_profiles.at(index).Name);
    // Appending a line leaves the selection where it was.
    const QSignalBlocker block(ProfileListBox);
    // addProfile appends, so the new line at the end keeps rows aligned with indexes.
    ProfileListBox->addItem(m_profiles.at(index).Name);
}

void TAlertProfileForm::DeleteProfileButtonClick()
{
    const int sel = selectedProfile();
    if (sel < 0)
        return;
    // Its web service settings and tokens go with it (unless another
    // profile of the same name, letter case aside, still uses them).
    const QString name = m_profiles.at(sel).Name;
    m_profiles.remove(sel);
    // find ignores letter case, as the store's sharing does.
    if (m_webServices && m_profiles.find(name) < 0)
        m_webServices->removeProfile(name);
    NameList::remove(ProfileListBox, sel);
    // Refreshes check marks and panels for whatever row is selected after the removal.
    ProfileListBoxClick();
}
