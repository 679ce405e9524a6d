/*
 * Implements a spin box that accepts any int but checks it against a separate allowed range. The
 * QSpinBox range is the whole int range, while m_min and m_max are used only by isAllowed, the
 * arrows and the messages. showState recolours the text and sets the tooltip from refusal() on
 * construction, on every value change and on every range change. validate records in m_refusedKey
 * why the last input was rejected and shows that reason as a tooltip; the next value change clears
 * it.
 */
#include "numberbox.h"

#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <climits>

NumberBox::NumberBox(int allowedMin, int allowedMax, int value, const QString &what, QWidget *parent)
    : QSpinBox(parent), m_min(allowedMin), m_max(allowedMax), m_what(what)
{
    // The widest range, so that any stored int is shown as it is; the allowed range is enforced
    // only by refusal() and the arrows.
    setRange(INT_MIN, INT_MAX);
    setValue(value);
    // Wide enough for the longest allowed value and a little more, so that
    // a digit too many is seen rather than scrolled away.
    const int digits = qMax(QString::number(m_min).size(), QString::number(m_max).size()) + 1;
    // For the range 1 to 65535 the longer text is "65535", so digits is 6 and the box fits
    // "000000" plus 40 pixels of frame and arrows.
    setMinimumWidth(fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + 40);
    // A value change means the input was accepted, so the refused-key note is cleared before the
    // colour and tooltip are recomputed.
    connect(this, &QSpinBox::valueChanged, this, [this] {
        m_refusedKey.clear();
        showState();
    });
    // Needed once here because the setValue above ran before this connection existed.
    showState();
}

void NumberBox::setAllowedRange(int min, int max)
{
    m_min = min;
    // min is not checked against max; with min above max, isAllowed is false for every value.
    m_max = max;
    showState();
}

bool NumberBox::isAllowed() const
{
    return value() >= m_min && value() <= m_max;
}

QString NumberBox::rangeReason(const QString &what, int min, int max, const QString &text)
{
    return QStringLiteral("%1 must be a number from %2 to %3: \"%4\" is not.").arg(what).arg(min).arg(max).arg(text);
}

bool NumberBox::parseInRange(const QString &text, int min, int max, int *value)
{
    // Blanks around the number are trimmed. A sign, an inner blank or a non-ASCII digit fails the
    // loop before any conversion.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    for (const QChar c : t)
        if (!c.isDigit() || c.unicode() > 0x7f)
            return false;
    bool ok = false;
    // Converting to qlonglong lets "99999999999" be compared with max instead of overflowing int;
    // only text beyond qlonglong makes ok false.
    const qlonglong v = t.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    if (value)
        *value = int(v);
    return true;
}

QString NumberBox::refusal() const
{
    // cleanText is the shown text without prefix or suffix, so the reason quotes what was typed.
    return isAllowed() ? QString() : rangeReason(m_what, m_min, m_max, cleanText());
}

void NumberBox::showState()
{
    const QString why = refusal();
    QPalette p = palette();
    // The colour is reset from a default QPalette, not from the box's own palette, so the red goes
    // away once the value is allowed again.
    p.setColor(QPalette::Text, why.isEmpty() ? QPalette().color(QPalette::Text) : QColor(176, 0, 0));
    setPalette(p);
    setToolTip(why);
}

QValidator::State NumberBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    // Only input that QSpinBox rejects is explained; Intermediate input such as a lone "-" passes
    // silently.
    if (state != QValidator::Invalid)
        return state;
    // The key is refused: say why beside the box instead of dropping it
    // without a word.
    const QString typed = input.trimmed();
    // Input made only of digits and minus signs is taken as a number out of range (for example, a
    // digit too many past INT_MAX), and anything else as wrong characters. m_refusedKey is mutable
    // because validate is const.
    bool digits = !typed.isEmpty();
    for (const QChar c : typed)
        digits = digits && (c.isDigit() || c == QLatin1Char('-'));
    m_refusedKey = digits ? QStringLiteral("%1 must be a number from %2 to %3.").arg(m_what).arg(m_min).arg(m_max)
                          : QStringLiteral("%1 takes digits only.").arg(m_what);
    // The tooltip appears under the box's lower-left corner, and only while the box is visible.
    if (isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), m_refusedKey, const_cast<NumberBox *>(this));
    return state;
}

void NumberBox::stepBy(int steps)
{
    // The arrows move within the allowed range; a value outside it comes
    // back to the nearest end.
    const qint64 next = qint64(value()) + steps;
    setValue(int(std::clamp<qint64>(next, m_min, m_max)));
    // Selecting the text makes the next key replace the value instead of being inserted into it.
    selectAll();
}

QAbstractSpinBox::StepEnabled NumberBox::stepEnabled() const
{
    // Each arrow is enabled only while the value lies strictly inside the range on that side. A
    // value above m_max enables only Down, and stepBy then brings it to m_max.
    StepEnabled e = StepNone;
    if (value() < m_max)
        e |= StepUpEnabled;
    if (value() > m_min)
        e |= StepDownEnabled;
    return e;
}
