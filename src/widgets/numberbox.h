#pragma once

#include <QSpinBox>
#include <QString>

// A whole-number box for a field whose record holds an Integer but whose
// meaning allows only a range (a port from 1 to 65535, minutes from 0 to
// 9999). The box itself takes any Integer, so that a value read from an
// older file is shown as it is instead of being clamped in silence; a value
// outside the allowed range is marked at once (red, with the reason as its
// tooltip), and the dialog refuses it with the reason when it is confirmed
// (check()). What is typed is never dropped in silence: a key the box
// cannot take at all (a letter, a digit beyond what an Integer holds)
// shows the reason beside the box. The arrows stay inside the allowed range.
class NumberBox : public QSpinBox
{
    Q_OBJECT
public:
    // what: the field as the reason names it ("The port", "The minutes of
    // \"Test every\"").
    NumberBox(int allowedMin, int allowedMax, int value, const QString &what, QWidget *parent = nullptr);

    int allowedMin() const { return m_min; }
    int allowedMax() const { return m_max; }
    void setAllowedRange(int min, int max);
    bool isAllowed() const;
    // Why the value is refused; empty while it is allowed.
    QString refusal() const;
    // The reason shown for the last key the box could not take; empty when
    // none was refused since the value last changed.
    QString lastRefusedKey() const { return m_refusedKey; }

    // "<what> must be a number from <min> to <max>: <text> is not."
    static QString rangeReason(const QString &what, int min, int max, const QString &text);
    // A number typed into a text box: decimal digits (blanks around them
    // allowed) whose value lies within min and max.
    static bool parseInRange(const QString &text, int min, int max, int *value = nullptr);

    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    StepEnabled stepEnabled() const override;

private:
    void showState();

    int m_min;
    int m_max;
    QString m_what;
    mutable QString m_refusedKey;
};
