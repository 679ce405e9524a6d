#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class MonitorEngine;
class QPrinter;
class QWidget;

// Prints the main list: headings at y = 100, one row per line step below, in
// the device units of a 300-dpi printer, a new page with the headings again
// when a row does not fit; above the headings of each page the project's
// name, the time of printing and "Page N of M". Every cell is printed whole:
// a text wider than its column in a smaller font that fits, down to 7 pt,
// and over more lines (its row grows) where even that does not fit.
class ListPrinter
{
public:
    // The print and printer setup dialogs; true when confirmed.
    using Dialog = std::function<bool(QPrinter &)>;

    ListPrinter();
    ~ListPrinter();

    // What is printed: the headings and cells of the columns shown (their
    // model columns, which fix their natural widths), row by row, and the
    // title of the page heading.
    struct Table {
        QString title;
        QStringList headings;
        QList<int> columns;
        QList<QStringList> rows;
    };

    // False, with the reason in *error, when the print job could not start.
    static bool print(QPrinter &printer, const Table &table, QString *error = nullptr);
    // The engine's five cells of every object, in its order.
    static bool print(QPrinter &printer, const MonitorEngine &engine, QString *error = nullptr);

    // The window's printer: 300 dpi, made at its first use and kept for the
    // run, so that the setup chosen stays.
    QPrinter &printer();
    // "Printer setup": the page setup dialog over the window, or the given
    // dialog instead.
    void setup(QWidget *parent, const Dialog &dialog);
    // "Print": the print dialog (or the given one), then the list. False,
    // with the reason in *error, when the list could not be printed; a
    // cancelled dialog prints nothing and is no failure.
    bool printWithDialog(QWidget *parent, const Table &table, const Dialog &dialog, QString *error);

private:
    std::unique_ptr<QPrinter> m_printer;
};
