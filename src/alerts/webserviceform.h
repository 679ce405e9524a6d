#pragma once

#include "alerts/webservice.h"

#include <QFrame>
#include <QPointer>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class WebServices;

// The parameter panel of one side's "Send to a web service" action in the
// alert profile editor: the service chooser, the chosen service's fields,
// the token (kept in the secret store), and "Send test", which sends a test
// message now with the fields as they stand and shows the answer or the
// failure. Every edit is stored at once into the profile's settings, as the
// editor's other panels store theirs; a value that cannot be used (an
// address that is no address, a token with a line break ...) is refused with
// its reason shown under the fields, and the last acceptable settings stay.
class WebServicePanel : public QFrame
{
    Q_OBJECT
public:
    WebServicePanel(bool alive, QWidget *parent = nullptr);

    // Borrowed; none leaves the panel disabled with a note.
    void setServices(WebServices *services);
    // Shows the settings of the profile's side (an empty name: nothing).
    void load(const QString &profile);
    QString profile() const { return m_profile; }
    bool alive() const { return m_alive; }

    // Why the fields shown are not stored, or empty.
    QString problem() const { return m_problem; }
    // The settings and the secret as the fields show them.
    WebServiceSettings shownSettings() const;
    QString shownSecret() const;
    // The height the panel needs for the service with the most fields, with
    // room for a two-line note and test answer.
    int tallestHeight();

    QLabel *HeadingLabel;
    QComboBox *ServiceBox;
    QLineEdit *ServerEdit;
    QLineEdit *TopicEdit;
    QLineEdit *RoomEdit;
    QLineEdit *UrlEdit;
    QComboBox *MethodBox;
    QPlainTextEdit *HeadersEdit;
    QPlainTextEdit *BodyEdit;
    QLineEdit *SecretEdit;
    QLabel *NoteLabel;
    QPushButton *SendTestButton;
    QLabel *TestResultLabel;

    // The handlers, callable as the controls call them.
    void SendTestButtonClick();

private:
    void showRows();
    void edited();
    void showNote();

    bool m_alive;
    QPointer<WebServices> m_services;
    QString m_profile;
    QString m_problem;
    QString m_incomplete;
    QFormLayout *m_form;
    QLabel *m_serverLabel;
    QLabel *m_secretLabel;
    bool m_loading = false;
    bool m_secretEdited = false;
    quint64 m_testRun = 0;
};
