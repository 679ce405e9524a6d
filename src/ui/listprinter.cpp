#include "listprinter.h"
#include "core/engine.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <cmath>
#include <iterator>

namespace
{

// The columns' natural widths in 300-dpi device units, by model column: the
// five cells of every list at x = 100, 600, 1100, 1600 and 1800, the columns
// a user adds after them. The last column printed runs to the page's edge.
constexpr int kNaturalWidths[] = {500, 500, 500, 200, 500, 400, 260};
constexpr int kPrintLeft = 100;
constexpr int kPrintTop = 100;
constexpr double kMinPoints = 7.0;

// One cell as printed: its lines in a font of its pixel size.
struct PrintedCell {
    QStringList lines;
    int pixels = 0;
};

// Breaks a text into lines no wider than the room: at spaces where it can,
// inside a word where a word alone is too wide.
QStringList wrapText(const QString &text, const QFont &font, const QPaintDevice *device, double room)
{
    const QFontMetricsF fm(font, const_cast<QPaintDevice *>(device));
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (fm.horizontalAdvance(candidate) <= room) {
            line = candidate;
            continue;
        }
        if (!line.isEmpty())
            lines << line;
        line = word;
        while (fm.horizontalAdvance(line) > room && line.size() > 1) {
            int n = line.size() - 1;
            while (n > 1 && fm.horizontalAdvance(line.left(n)) > room)
                --n;
            lines << line.left(n);
            line = line.mid(n);
        }
    }
    lines << line;
    return lines;
}

} // namespace

bool ListPrinter::print(QPrinter &printer, const MonitorEngine &engine, QString *error)
{
    Table table;
    table.headings = {QStringLiteral("Host"), QStringLiteral("Status"), QStringLiteral("Last Test"),
                      QStringLiteral("Interval"), QStringLiteral("Test Metod")};
    table.columns = {0, 1, 2, 3, 4};
    for (int row = 0; row < engine.count(); ++row) {
        const ObserverObject *o = engine.object(row);
        table.rows << QStringList{o->caption, o->status, o->lastTest, o->interval, o->method};
    }
    return print(printer, table, error);
}

bool ListPrinter::print(QPrinter &printer, const Table &table, QString *error)
{
    // Without any printer the toolkit falls back to a PDF printer; with no
    // file chosen for it there is nowhere to print.
    if ((printer.outputFormat() == QPrinter::NativeFormat && printer.printerName().isEmpty()) ||
        (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty())) {
        if (error)
            *error = QStringLiteral("No printer is installed. Choose \"Print to File (PDF)\" in the print dialog "
                                    "to print the list into a file.");
        return false;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error) {
            *error = printer.outputFormat() == QPrinter::PdfFormat
                         ? QStringLiteral("Cannot print to the file \"%1\".").arg(printer.outputFileName())
                         : QStringLiteral("Cannot print on the printer \"%1\".").arg(printer.printerName());
        }
        return false;
    }
    // Every position is in the device units of a 300-dpi printer; a printer
    // of another resolution gets the same layout scaled.
    const double scale = printer.resolution() / 300.0;
    painter.scale(scale, scale);
    const double pageWidth = printer.width() / scale;
    const double pageHeight = printer.height() / scale;

    // The printer's font: the application's, sized in points for 300 dpi.
    QFont regular = QApplication::font();
    const double points = QFontInfo(regular).pointSizeF() > 0 ? QFontInfo(regular).pointSizeF() : 10.0;
    regular.setPixelSize(qRound(points * 300.0 / 72.0));
    QFont bold = regular;
    bold.setBold(true);
    const int minPixels = qMin(regular.pixelSize(), qRound(kMinPoints * 300.0 / 72.0));

    // Where each column starts: the natural widths, narrowed alike when the
    // columns shown need more than the page.
    const int columns = int(table.columns.size());
    QList<double> xs;
    {
        // The columns' natural widths; the last one runs to the page's
        // edge. When the others leave it too little room, every column
        // (the last one included) is narrowed alike.
        auto natural = [&](int c) {
            return double(kNaturalWidths[qBound(0, table.columns.at(c), int(std::size(kNaturalWidths)) - 1)]);
        };
        double before = 0;
        for (int c = 0; c + 1 < columns; ++c)
            before += natural(c);
        const double room = pageWidth - kPrintLeft;
        const double lastMin = 150;
        const double all = before + (columns > 0 ? natural(columns - 1) : 0);
        const double factor = before + lastMin > room && all > 0 ? room / all : 1.0;
        double x = kPrintLeft;
        for (int c = 0; c < columns; ++c) {
            xs << x;
            x += natural(c) * factor;
        }
    }
    auto roomOf = [&](int c) { return qMax((c + 1 < columns ? xs.at(c + 1) : pageWidth) - xs.at(c) - 20, 1.0); };

    // A cell never runs into the next column and is never cut: a text wider
    // than its column is printed in a smaller font that fits, down to 7 pt,
    // and over two or more lines below that.
    auto layoutCell = [&](const QString &text, const QFont &base, double room) {
        PrintedCell cell;
        cell.pixels = base.pixelSize();
        double width = QFontMetricsF(base, &printer).horizontalAdvance(text);
        if (width <= room) {
            cell.lines << text;
            return cell;
        }
        QFont smaller = base;
        double pixels = base.pixelSize();
        for (int tries = 0; tries < 8 && width > room && pixels > minPixels; ++tries) {
            pixels = qMax(double(minPixels), std::floor(pixels * room / width));
            smaller.setPixelSize(int(pixels));
            width = QFontMetricsF(smaller, &printer).horizontalAdvance(text);
            if (width > room && pixels > minPixels)
                pixels -= 1;
        }
        cell.pixels = int(pixels);
        smaller.setPixelSize(cell.pixels);
        cell.lines = width <= room ? QStringList{text} : wrapText(text, smaller, &printer, room);
        return cell;
    };
    const double step = QFontMetricsF(regular, &printer).height() + 20;
    struct PrintedRow {
        QList<PrintedCell> cells;
        double height = 0;
    };
    auto layoutRow = [&](const QStringList &texts, const QFont &base) {
        PrintedRow row;
        row.height = step;
        for (int c = 0; c < columns; ++c) {
            row.cells << layoutCell(c < texts.size() ? texts.at(c) : QString(), base, roomOf(c));
            QFont f = base;
            f.setPixelSize(row.cells.last().pixels);
            const double lineHeight = QFontMetricsF(f, &printer).height();
            row.height = qMax(row.height, row.cells.last().lines.size() * lineHeight + 20);
        }
        return row;
    };
    auto drawRow = [&](double y, const PrintedRow &row, const QFont &base) {
        for (int c = 0; c < row.cells.size(); ++c) {
            QFont f = base;
            f.setPixelSize(row.cells.at(c).pixels);
            painter.setFont(f);
            const QFontMetricsF fm(f, &printer);
            double lineY = y;
            for (const QString &line : row.cells.at(c).lines) {
                painter.drawText(QPointF(xs.at(c), lineY + fm.ascent()), line);
                lineY += fm.height();
            }
        }
        painter.setFont(base);
    };

    // The pages first, so that each can say how many there are.
    const PrintedRow headings = layoutRow(table.headings, bold);
    QList<PrintedRow> rows;
    QList<int> pageOf;
    int pages = 1;
    double y = kPrintTop + headings.height;
    for (const QStringList &texts : table.rows) {
        rows << layoutRow(texts, regular);
        if (y + rows.last().height > pageHeight && y > kPrintTop + headings.height) {
            ++pages;
            y = kPrintTop + headings.height;
        }
        pageOf << pages;
        y += rows.last().height;
    }

    // Above the headings of every page: the project, the time of printing
    // and the page's number, in a small font.
    QFont small = regular;
    small.setPixelSize(qRound(7.5 * 300.0 / 72.0));
    const QString printed = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    auto pageHeading = [&](int page) {
        painter.setFont(small);
        const QFontMetricsF fm(small, &printer);
        const double base = qMax(fm.ascent() + 2, kPrintTop - fm.descent() - 12);
        const QString right = QStringLiteral("Page %1 of %2").arg(page).arg(pages);
        const QString middle = printed;
        const double rightX = pageWidth - kPrintLeft - fm.horizontalAdvance(right);
        const double middleX = (pageWidth - fm.horizontalAdvance(middle)) / 2;
        const QString title = fm.elidedText(table.title, Qt::ElideMiddle, qMax(1.0, middleX - kPrintLeft - 40));
        painter.drawText(QPointF(kPrintLeft, base), title);
        painter.drawText(QPointF(middleX, base), middle);
        painter.drawText(QPointF(rightX, base), right);
        drawRow(kPrintTop, headings, bold);
        painter.setFont(regular);
    };

    pageHeading(1);
    y = kPrintTop + headings.height;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0 && pageOf.at(i) != pageOf.at(i - 1)) {
            printer.newPage();
            pageHeading(pageOf.at(i));
            y = kPrintTop + headings.height;
        }
        drawRow(y, rows.at(i), regular);
        y += rows.at(i).height;
    }
    painter.end();
    return true;
}

ListPrinter::ListPrinter() = default;
ListPrinter::~ListPrinter() = default;

QPrinter &ListPrinter::printer()
{
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setResolution(300);
        m_printer->setDocName(QStringLiteral("Velmora Sentrova"));
    }
    return *m_printer;
}

void ListPrinter::setup(QWidget *parent, const Dialog &dialog)
{
    if (dialog) {
        dialog(printer());
        return;
    }
    QPageSetupDialog setup(&printer(), parent);
    setup.exec();
}

bool ListPrinter::printWithDialog(QWidget *parent, const Table &table, const Dialog &dialog, QString *error)
{
    bool confirmed;
    if (dialog) {
        confirmed = dialog(printer());
    } else {
        QPrintDialog chooser(&printer(), parent);
        confirmed = chooser.exec() == QDialog::Accepted;
    }
    return !confirmed || print(printer(), table, error);
}
