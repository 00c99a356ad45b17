#include "window/ResultsWindow.h"

#include "platform/Files.h"
#include "window/ButtonRow.h"
#include "window/NumberItem.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The role that keeps a row's index into the results, whatever order the rows are sorted in.
constexpr int kShapeRole = Qt::UserRole + 1;
// The column rows are in as found: "number".
constexpr int kNumberColumn = 1;

}  // namespace

// ---------------------------------------------------------------- the outline

OutlineLayer::OutlineLayer(QWidget* picture) : QWidget(picture)
{
    setObjectName(QStringLiteral("OutlineLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Position and size are taken once, here. Nothing follows a later resize of the picture
    // widget, so the layer and its buffer fit only while that widget keeps its size.
    setGeometry(picture->rect());
    // Alpha 0 everywhere makes the layer fully see-through. Clearing later writes into these same
    // pixels; a new allocation would leave m_image pointing at the old ones.
    m_layer = cv::Mat(picture->height(), picture->width(), CV_8UC4, cv::Scalar::all(0));
    // B, G, R, A bytes are QImage's ARGB32 on a little-endian machine; the layer stays put, so
    // the image may look at its pixels.
    m_image = QImage(m_layer.data, m_layer.cols, m_layer.rows, static_cast<int>(m_layer.step), QImage::Format_ARGB32);
    // An explicit hide lasts when the picture widget is shown later; otherwise the child would
    // appear together with its parent.
    hide();
}

void OutlineLayer::Outline(const Detection& shape)
{
    Draw([&shape](cv::Mat& layer) { results::DrawOutline(layer, shape); });
}

void OutlineLayer::Draw(const std::function<void(cv::Mat&)>& draw)
{
    m_layer.setTo(cv::Scalar::all(0));
    draw(m_layer);
    std::vector<cv::Mat> channels;
    cv::split(m_layer, channels);
    std::vector<cv::Point> drawn;
    cv::findNonZero(channels[3], drawn);
    m_drawn = drawn.empty() ? cv::Rect() : cv::boundingRect(drawn);
    setVisible(HasOutline());
    update();
}

// An empty m_drawn means that the buffer is blank already, so callers may clear as often as they
// like.
void OutlineLayer::Clear()
{
    if (!HasOutline())
        return;
    m_layer.setTo(cv::Scalar::all(0));
    m_drawn = cv::Rect();
    hide();
}

void OutlineLayer::paintEvent(QPaintEvent*)
{
    if (!HasOutline())
        return;
    QPainter p(this);
    const QRect part(m_drawn.x, m_drawn.y, m_drawn.width, m_drawn.height);
    // The same rectangle serves as target and source, since buffer and widget share one origin.
    p.drawImage(part.topLeft(), m_image, part);
}

// ---------------------------------------------------------------- the window

ResultsWindow::ResultsWindow(OutlineLayer* outline, QWidget* parent) : QWidget(parent, Qt::Window), m_outline(outline)
{
    setObjectName(QStringLiteral("ResultsWindow"));
    setWindowTitle(QStringLiteral("Results"));
    CsvDialog.Filter = QStringLiteral("CSV file|*.csv");
    CsvDialog.DefaultExt = QStringLiteral(".csv");
    CsvDialog.Title = QStringLiteral("Export Results to");
    JsonDialog.Filter = QStringLiteral("JSON file|*.json");
    JsonDialog.DefaultExt = QStringLiteral(".json");
    JsonDialog.Title = QStringLiteral("Export Results to");

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("LabelResults"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const std::vector<std::string> columns = results::ShapeColumns();
    m_table = new QTableWidget(0, static_cast<int>(columns.size()), this);
    m_table->setObjectName(QStringLiteral("TableResults"));
    QStringList names;
    for (const std::string& c : columns)
        names << QString::fromStdString(c);
    m_table->setHorizontalHeaderLabels(names);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSortIndicator(kNumberColumn, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ResultsWindow::selectionChanged);

    QHBoxLayout* buttons =
        MakeButtonRow<ResultsWindow>(this, {
                                               {"BtnExportCsv", "Export &CSV...", &ResultsWindow::BtnExportCsvClick},
                                               {"BtnExportJson", "Export &JSON...", &ResultsWindow::BtnExportJsonClick},
                                           });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    // Every column holds a number of up to four digits without cutting it, and the window
    // opens wide enough for all of them.
    m_table->horizontalHeader()->setMinimumSectionSize(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    // The table takes the keys when the window opens: arrows and Space choose a row.
    m_table->setFocus();
    SetResults({});
    const QMargins margins = layout->contentsMargins();
    resize(m_table->horizontalHeader()->length() + 2 * m_table->frameWidth() +
               m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + margins.left() + margins.right(),
           360);
}

void ResultsWindow::SetResults(const results::Found& found)
{
    m_found = found;
    m_outline->Clear();
    // Filled unsorted, each row in found order, then sorted as the header says.
    m_table->setSortingEnabled(false);
    m_table->clearSelection();
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(found.shapes.size()));
    for (std::size_t i = 0; i < found.shapes.size(); ++i) {
        const std::vector<std::string> cells = results::ShapeCells(found, i);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Numbers, whole or decimal, sort as numbers and show as written; empty cells hold nothing.
            QTableWidgetItem* item = NumberItem::For(QString::fromStdString(cells[c]));
            item->setData(kShapeRole, static_cast<int>(i));
            m_table->setItem(static_cast<int>(i), static_cast<int>(c), item);
        }
    }
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();

    const QString picture = QString::fromStdString(found.picture);
    if (found.command.empty())
        m_summary->setText(picture.isEmpty() ? QStringLiteral("Nothing found yet.")
                                             : QStringLiteral("Nothing found yet in %1.").arg(picture));
    else
        m_summary->setText(QStringLiteral("%1: %2 %3 in %4")
                               .arg(QString::fromStdString(found.command), QString::number(found.shapes.size()),
                                    found.shapes.size() == 1 ? QStringLiteral("shape") : QStringLiteral("shapes"),
                                    picture));
    // A picture not taken whole: which part of it, or at which scale, the positions are in.
    const std::string placement = results::PlacementText(found.placement);
    if (!placement.empty())
        m_summary->setText(m_summary->text() + QStringLiteral("\n(") + QString::fromStdString(placement) +
                           QStringLiteral("; positions are in the picture area)"));
}

// A row outside the table has no item, which gives the -1.
int ResultsWindow::ShapeOfRow(int row) const
{
    const QTableWidgetItem* item = m_table->item(row, 0);
    return item ? item->data(kShapeRole).toInt() : -1;
}

void ResultsWindow::selectionChanged()
{
    // Selection is by whole rows, one at a time, so the items all lie in one row and the first
    // stands for it.
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    const int shape = selected.isEmpty() ? -1 : ShapeOfRow(selected.first()->row());
    if (shape < 0 || shape >= static_cast<int>(m_found.shapes.size()))
        m_outline->Clear();
    else
        m_outline->Outline(m_found.shapes[static_cast<std::size_t>(shape)]);
}

void ResultsWindow::hideEvent(QHideEvent* event)
{
    // No row is seen selected any more: nothing stays outlined.
    m_table->clearSelection();
    // Clearing a selection already clears the outline through selectionChanged; this call holds
    // even when no row was selected and no signal came.
    m_outline->Clear();
    QWidget::hideEvent(event);
}

void ResultsWindow::BtnExportCsvClick()
{
    exportTo(CsvDialog, results::Csv(m_found));
}
void ResultsWindow::BtnExportJsonClick()
{
    exportTo(JsonDialog, results::Json(m_found));
}

void ResultsWindow::exportTo(platform::FileDialog& dialog, const std::string& text)
{
    // Forgets the name of an earlier export, so that the check below sees only what is chosen this
    // time.
    dialog.FileName.clear();
    if (!dialog.Execute() || dialog.FileName.isEmpty())
        return;
    std::string reason;
    if (!platform::ReplaceFile(dialog.FileName.toStdString(), text.data(), text.size(), reason))
        platform::ShowMessage(QStringLiteral("Error - ExportResults()\n") + QString::fromStdString(reason));
}
