/*
 * Presents the trace of the last command: its stages as a strip and one large view, its candidates
 * as a table tied to outlines on the main picture. SetTrace is the way in; it copies the trace,
 * rebuilds strip and table, and restores the stage, the selection or the question asked before.
 * Changes of selection end in selectionChanged, which sets the reason line, the setting on offer
 * and the outline. Ctrl+clicks on the picture arrive through eventFilter and go to WhyNotAt. The
 * table can be sorted, so a row is tied to its candidate by a stored index, not by its position.
 */
#include "window/StagesWindow.h"

#include "platform/widgets/PictureWidget.h"
#include "results/Results.h"
#include "vision/Vision.h"
#include "window/NumberItem.h"
#include "window/ResultsWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The role that keeps a row's index into the trace's candidates, whatever order the rows are in.
constexpr int kCandidateRole = Qt::UserRole + 1;
constexpr int kThumbWidth = 96;
constexpr int kThumbHeight = 72;
constexpr int kOutlineWidth = 3;

// The order is shared with the header labels and with the cells array in fillCandidates; a new
// column needs its place in all three. kColumns comes last and so is their count.
enum Column { kKind, kNumber, kTry, kX, kY, kSize, kVotesOrArea, kVerdict, kReason, kColumns };

// A stage's thumbnail, its pixels averaged (thin edges stay visible). OpenCV's area resampling,
// not Qt's smooth scaling, which hands large pictures to a pool of threads of its own.
QImage thumbnail(const QImage& picture)
{
    // An empty picture would divide by zero in the scale below.
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        return picture;
    // The smaller ratio fits both sides: 800 x 400 gives min(0.12, 0.18) = 0.12 and a thumbnail of
    // 96 x 48. A very flat picture such as 1000 x 2 would round to height 0, hence the minimum of
    // 1.
    const double scale = std::min(static_cast<double>(kThumbWidth) / picture.width(),
                                  static_cast<double>(kThumbHeight) / picture.height());
    const cv::Size size(std::max(1, static_cast<int>(std::lround(picture.width() * scale))),
                        std::max(1, static_cast<int>(std::lround(picture.height() * scale))));
    // A view of the image's own pixels, not a copy: four bytes each, with the image's line length
    // as the step. The const_cast is only for the constructor, as resize just reads from it.
    const cv::Mat pixels(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                         static_cast<std::size_t>(picture.bytesPerLine()));
    cv::Mat small;
    cv::resize(pixels, small, size, 0.0, 0.0, cv::INTER_AREA);
    // The inner QImage borrows the memory of small, which is freed on return; copy() gives the
    // result pixels of its own.
    return QImage(small.data, small.cols, small.rows, static_cast<qsizetype>(small.step), QImage::Format_RGB32).copy();
}

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// What picks out a candidate from one command to the next: its kind, try and number.
struct CandidateKey {
    // Left at these defaults, the key matches only a circle whose try and number are both -1, so
    // without an earlier selection no candidate numbered from 0 up gets selected.
    ShapeKind kind = ShapeKind::Circle;
    int attempt = -1;
    int number = -1;
    bool matches(const trace::Candidate& c) const
    {
        return c.kind == kind && c.attempt == attempt && c.number == number;
    }
};

}  // namespace

// ---------------------------------------------------------------- the window

StagesWindow::StagesWindow(CVision& engine, platform::PictureWidget& picture, OutlineLayer* outline, QWidget* parent)
    : QWidget(parent, Qt::Window), m_engine(engine), m_picture(picture), m_outline(outline)
{
    setObjectName(QStringLiteral("StagesWindow"));
    setWindowTitle(QStringLiteral("Stages"));

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("LabelTrace"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // These three create the widgets that the layout below adds, so they have to run first.
    makeStageStrip();
    QHBoxLayout* viewRow = makeStageView();
    QHBoxLayout* candidateRow = makeCandidateTable();

    // The strip at the top, the stage large below it: both stand where the window's corner says.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(m_stages);
    layout->addWidget(m_scroll, 3);
    layout->addLayout(viewRow);
    layout->addWidget(m_summary);
    layout->addWidget(m_whyNotLine);
    layout->addWidget(m_table, 2);
    layout->addLayout(candidateRow);

    m_picture.installEventFilter(this);
    // Puts the window in its empty state through the same path as a real trace. It needs every
    // widget made above and the outline layer too, since an empty selection clears the outline.
    SetTrace(trace::Trace(), cv::Point());
    resize(720, 900);
}

// The strip of the stages' thumbnails; a click shows one large.
void StagesWindow::makeStageStrip()
{
    m_stages = new QListWidget(this);
    m_stages->setObjectName(QStringLiteral("StageList"));
    m_stages->setViewMode(QListView::IconMode);
    m_stages->setFlow(QListView::LeftToRight);
    m_stages->setWrapping(false);
    m_stages->setMovement(QListView::Static);
    m_stages->setIconSize(QSize(kThumbWidth, kThumbHeight));
    m_stages->setGridSize(QSize(kThumbWidth + 16, kThumbHeight + fontMetrics().height() + 12));
    // Room for a thumbnail, its line of text and a horizontal scroll bar, so that the bar does not
    // cover the names when the strip is longer than the window.
    m_stages->setFixedHeight(kThumbHeight + fontMetrics().height() + 20 +
                             m_stages->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    m_stages->setToolTip(QStringLiteral("The pictures of the last command's steps: click one to see it large"));
    // The row is -1 when the list has no current item. Comparing with m_stage keeps a stage
    // already shown from being set again.
    connect(m_stages, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != m_stage)
            ShowStage(row);
    });
}

// The stage large, with its zoom buttons and read-out (the row under it, returned).
QHBoxLayout* StagesWindow::makeStageView()
{
    // Made without a parent: setWidget below hands it to the scroll area, which then owns it.
    m_view = new StageView;
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("StageScroll"));
    m_scroll->setWidget(m_view);
    // The view fixes its own size from picture and zoom; the scroll area must leave that size
    // alone and scroll over it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* zoomOut = new QPushButton(QStringLiteral("\u2212"), this);
    zoomOut->setObjectName(QStringLiteral("BtnZoomOut"));
    zoomOut->setToolTip(QStringLiteral("Zoom out (or the mouse wheel over the picture)"));
    auto* zoomIn = new QPushButton(QStringLiteral("+"), this);
    zoomIn->setObjectName(QStringLiteral("BtnZoomIn"));
    zoomIn->setToolTip(QStringLiteral("Zoom in (or the mouse wheel over the picture)"));
    for (QPushButton* b : {zoomOut, zoomIn}) {
        b->setAutoDefault(false);
        b->setFixedWidth(b->sizeHint().height() + 4);
    }
    connect(zoomOut, &QPushButton::clicked, this, &StagesWindow::BtnZoomOutClick);
    connect(zoomIn, &QPushButton::clicked, this, &StagesWindow::BtnZoomInClick);
    m_zoomLabel = new QLabel(QStringLiteral("1\u00d7"), this);
    m_zoomLabel->setObjectName(QStringLiteral("LabelZoom"));
    // Wide enough for the largest zoom, so that the button and the read-out beside it do not shift
    // when the label goes from one digit to two.
    m_zoomLabel->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("16\u00d7")) + 4);
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("LabelReadout"));
    // The label follows the view's signal rather than the buttons, so zooming with the wheel
    // updates it as well.
    connect(m_view, &StageView::zoomChanged, this,
            [this](int zoom) { m_zoomLabel->setText(QStringLiteral("%1\u00d7").arg(zoom)); });
    // The first move of the pointer over the view replaces the caption that ShowStage put here; a
    // point outside the picture empties the label.
    connect(m_view, &StageView::pointed, m_readout, &QLabel::setText);
    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(zoomOut);
    viewRow->addWidget(m_zoomLabel);
    viewRow->addWidget(zoomIn);
    viewRow->addWidget(m_readout, 1);
    return viewRow;
}

// The "why not here?" line, the table of candidates and the row under it (returned): the
// selected candidate's reason and "Go to setting".
QHBoxLayout* StagesWindow::makeCandidateTable()
{
    m_whyNotLine = new QLabel(QStringLiteral("Ctrl+click on the picture: why was nothing found there?"), this);
    m_whyNotLine->setObjectName(QStringLiteral("LabelWhyNot"));
    m_whyNotLine->setWordWrap(true);
    m_whyNotLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_table = new QTableWidget(0, kColumns, this);
    m_table->setObjectName(QStringLiteral("TableCandidates"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("kind"), QStringLiteral("number"), QStringLiteral("try"),
                                        QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("size"),
                                        QStringLiteral("votes/area"), QStringLiteral("verdict"),
                                        QStringLiteral("reason")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected at once: all of them are outlined, while one of them supplies
    // the reason and the setting.
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // One line a candidate; a reason cut short is whole in the row's tooltip and the line below.
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Set before sorting is switched on, because that sorts at once by the column and direction
    // the header indicates.
    m_table->horizontalHeader()->setSortIndicator(kNumber, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &StagesWindow::selectionChanged);
    // Rows chosen by hand: the question asked before is not asked again of the next trace.
    connect(m_table, &QTableWidget::cellPressed, this, [this] { m_whyNotPoint = QPoint(-1, -1); });
    // The first press of the double click has already selected the row, so the button's state
    // belongs to the candidate clicked. A candidate without a setting leaves it disabled, and
    // nothing happens.
    connect(m_table, &QTableWidget::itemDoubleClicked, this, [this] {
        if (m_goToSetting->isEnabled())
            BtnGoToSettingClick();
    });

    m_candidateLine = new QLabel(this);
    m_candidateLine->setObjectName(QStringLiteral("LabelCandidate"));
    m_candidateLine->setWordWrap(true);
    m_candidateLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_goToSetting = new QPushButton(QStringLiteral("&Go to setting"), this);
    m_goToSetting->setObjectName(QStringLiteral("BtnGoToSetting"));
    m_goToSetting->setAutoDefault(false);
    m_goToSetting->setEnabled(false);
    m_goToSetting->setToolTip(QStringLiteral("Shows the setting that decided in the Settings window"));
    connect(m_goToSetting, &QPushButton::clicked, this, &StagesWindow::BtnGoToSettingClick);
    auto* candidateRow = new QHBoxLayout;
    candidateRow->addWidget(m_candidateLine, 1);
    candidateRow->addWidget(m_goToSetting);
    return candidateRow;
}

void StagesWindow::SetTrace(const trace::Trace& trace, cv::Point offset)
{
    // The stage is remembered by name, since the next command may have other stages at the same
    // positions. It has to be read before m_trace is overwritten.
    const std::string stageName =
        m_stage >= 0 && m_stage < static_cast<int>(m_trace.stages.size()) ? m_trace.stages[m_stage].name : "";
    CandidateKey selected;
    // Also before the overwrite: the rows still hold indices into the old trace. An index means
    // nothing in the next one, so the candidate is kept as kind, try and number.
    if (const int c = SelectedCandidate(); c >= 0) {
        const trace::Candidate& was = m_trace.candidates[static_cast<std::size_t>(c)];
        selected = {was.kind, was.attempt, was.number};
    }
    m_trace = trace;
    m_offset = offset;

    if (m_trace.command.empty()) {
        m_summary->setText(QStringLiteral("Nothing traced yet: run a filter or finder while this window is open."));
    } else {
        int kept = 0;
        for (const trace::Candidate& c : m_trace.candidates)
            kept += c.kept;
        QString summary = QStringLiteral("%1: %2 stages").arg(text(m_trace.command)).arg(m_trace.stages.size());
        // True only when the command's name begins with "find-"; for other commands the candidate
        // counts are left out.
        if (m_trace.command.rfind("find-", 0) == 0)
            summary += QStringLiteral(", %1 candidates, %2 kept").arg(m_trace.candidates.size()).arg(kept);
        if (!m_trace.note.empty())
            summary += QStringLiteral(" (%1)").arg(text(m_trace.note));
        m_summary->setText(summary);
    }

    fillStages();
    // The last stage is the fallback when the earlier name does not occur again. Without stages
    // this is -1, for which ShowStage clears the view.
    int stage = static_cast<int>(m_trace.stages.size()) - 1;
    for (std::size_t i = 0; i < m_trace.stages.size(); ++i)
        if (!stageName.empty() && m_trace.stages[i].name == stageName)
            stage = static_cast<int>(i);
    m_stage = -1;
    ShowStage(stage);

    // Until this has run, the rows carry indices of the old trace while m_trace is already the new
    // one, so nothing before it may look up a candidate by row.
    fillCandidates();
    if (m_whyNot.text.empty() || m_whyNotPoint.x() < 0) {
        for (std::size_t i = 0; i < m_trace.candidates.size(); ++i)
            if (selected.matches(m_trace.candidates[i]))
                SelectCandidate(static_cast<int>(i));
    } else {
        // The question asked stands: answered again for the new trace.
        WhyNotAt(m_whyNotPoint);
    }
    // Called directly because the table was refilled with its signals blocked. When nothing gets
    // selected again, no signal would come, and the old candidate's outline and reason would stay.
    selectionChanged();
}

void StagesWindow::fillStages()
{
    // Clearing and filling move the list's current row; unblocked, that would call ShowStage
    // halfway through the refill.
    const QSignalBlocker block(m_stages);
    m_stages->clear();
    for (const trace::Stage& s : m_trace.stages) {
        const QImage thumb = thumbnail(ShownStagePicture(s));
        // Giving the list as parent appends the item to it, in the order of the stages, so a row
        // number is also the stage's index.
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumb)), text(s.name), m_stages);
        item->setToolTip(QStringLiteral("%1: %2 x %3").arg(text(s.name)).arg(s.picture.cols).arg(s.picture.rows));
    }
}

void StagesWindow::ShowStage(int index)
{
    // Reached with -1 for a trace without stages; any other index out of range is treated the same
    // way.
    if (index < 0 || index >= static_cast<int>(m_trace.stages.size())) {
        m_stage = -1;
        m_view->Clear();
        m_readout->clear();
        return;
    }
    m_stage = index;
    {
        // Moves the strip's mark to this stage without its signal calling back into this method.
        const QSignalBlocker block(m_stages);
        m_stages->setCurrentRow(index);
    }
    const trace::Stage& s = m_trace.stages[static_cast<std::size_t>(index)];
    // The votes' cells span as many picture pixels as the input's width over theirs.
    double cell = 1.0;
    // An input 640 wide over votes 320 wide gives cells of 2; a stage as wide as the input gives
    // 1. Without an "input" stage the cell stays 1.
    const trace::Stage* input = trace::FindStage(m_trace, "input");
    if (input && s.picture.cols > 0 && !input->picture.empty())
        cell = static_cast<double>(input->picture.cols) / s.picture.cols;
    m_view->SetStage(s, m_offset, cell);
    m_readout->setText(s.picture.type() == CV_32SC1
                           ? QStringLiteral("votes: black none, blue up to the threshold %1, orange to yellow above it")
                                 .arg(text(trace::Number(s.threshold)))
                           : text(s.name));
}

void StagesWindow::fillCandidates()
{
    const QSignalBlocker block(m_table);
    // With sorting on, setting a cell in the sorted column could move its row at once, and the
    // remaining cells would land in another candidate's row. While it is off, row and candidate
    // index are the same.
    m_table->setSortingEnabled(false);
    m_table->clearSelection();
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(m_trace.candidates.size()));
    for (std::size_t i = 0; i < m_trace.candidates.size(); ++i) {
        const trace::Candidate& c = m_trace.candidates[i];
        const int row = static_cast<int>(i);
        const bool circle = c.kind == ShapeKind::Circle;
        // Stays empty when the count or area is negative, so that a missing measure is not shown
        // as a number.
        QString measure;
        if (circle && c.votes >= 0)
            measure = QString::number(c.votes);
        else if (!circle && c.area >= 0.0)
            measure = text(trace::Number(c.area));
        // In the order of Column. The number cell sorts by try * 1000000 + number: number 3 of the
        // second try (attempt 1) has the key 1000003 and comes after number 999 of the first. The
        // try is shown counted from 1, and only for circles.
        QTableWidgetItem* cells[kColumns] = {
            new QTableWidgetItem(QString::fromLatin1(trace::KindName(c.kind))),
            // By try, then by number: the retries of the circle finder number their centres anew.
            new NumberItem(QString::number(c.number), c.attempt * 1.0e6 + c.number),
            circle ? new NumberItem(QString::number(c.attempt + 1), c.attempt + 1) : new QTableWidgetItem,
            NumberItem::For(text(trace::Number(c.x))),
            NumberItem::For(text(trace::Number(c.y))),
            NumberItem::For(text(trace::Number(c.size))),
            NumberItem::For(measure),
            new QTableWidgetItem(c.kept ? QStringLiteral("kept") : QStringLiteral("dropped")),
            new QTableWidgetItem(text(c.reason)),
        };
        const QString described = text(trace::Describe(c));
        for (int col = 0; col < kColumns; ++col) {
            // Stored in the item, so it moves along when the table is sorted.
            cells[col]->setData(kCandidateRole, row);
            cells[col]->setToolTip(described);
            m_table->setItem(row, col, cells[col]);
        }
    }
    // Sorts at once by the header's current column. From here on a row's position says nothing
    // about its candidate; use CandidateOfRow.
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
}

int StagesWindow::CandidateOfRow(int row) const
{
    const QTableWidgetItem* item = m_table->item(row, 0);
    return item ? item->data(kCandidateRole).toInt() : -1;
}

// The selected candidate that counts as the main one, or -1 when no row is selected. The current
// row wins if it is selected; it can be current without that, for instance after Ctrl+click has
// deselected it or after clearSelection, and then the first selected row stands in.
int StagesWindow::SelectedCandidate() const
{
    const int current = m_table->currentRow();
    if (current >= 0 && m_table->selectionModel()->isRowSelected(current, QModelIndex()))
        return CandidateOfRow(current);
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : CandidateOfRow(rows.first().row());
}

void StagesWindow::SelectCandidate(int candidate)
{
    // Searched row by row, because the sort order decides where the candidate stands. If it is not
    // found, the selection stays as it was.
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (CandidateOfRow(row) == candidate) {
            m_table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_table->scrollToItem(m_table->item(row, 0));
            return;
        }
}

void StagesWindow::selectionChanged()
{
    std::vector<int> chosen;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        chosen.push_back(CandidateOfRow(index.row()));
    // One candidate gives the text and the setting even when several are outlined. After WhyNotAt
    // it is the nearest one, which was made current last.
    const int primary = SelectedCandidate();
    // Emptied first, so that a setting from the previous selection cannot stay behind the button
    // when neither branch finds one.
    m_setting.clear();
    if (chosen.empty() || primary < 0) {
        m_outline->Clear();
        m_candidateLine->clear();
        // Nothing came near the point asked about: the setting of the stage that lost it.
        if (m_whyNot.nearest.empty() && m_whyNotPoint.x() >= 0)
            m_setting = text(m_whyNot.setting);
    } else {
        const trace::Candidate& c = m_trace.candidates[static_cast<std::size_t>(primary)];
        m_candidateLine->setText(text(trace::Describe(c)));
        m_setting = text(c.setting);
        std::vector<const trace::Candidate*> drawn;
        for (int i : chosen)
            if (i >= 0 && i < static_cast<int>(m_trace.candidates.size()))
                drawn.push_back(&m_trace.candidates[static_cast<std::size_t>(i)]);
        // The callback refers to the local vector, whose pointers lead into m_trace; it can be
        // used only while this block runs and the trace is unchanged.
        m_outline->Draw([&drawn](cv::Mat& layer) {
            for (const trace::Candidate* d : drawn)
                DrawCandidate(layer, *d);
        });
    }
    m_goToSetting->setEnabled(!m_setting.isEmpty());
    m_goToSetting->setText(m_setting.isEmpty() ? QStringLiteral("&Go to setting")
                                               : QStringLiteral("&Go to setting %1").arg(m_setting));
}

void StagesWindow::DrawCandidate(cv::Mat& layer, const trace::Candidate& c)
{
    const QRgb rgb = DroppedColour();
    // The layer's channels run blue, green, red, alpha, so the QRgb is taken apart in that order;
    // 255 makes the outline opaque.
    const cv::Scalar colour = c.kept ? results::OutlineColour() : cv::Scalar(qBlue(rgb), qGreen(rgb), qRed(rgb), 255);
    switch (c.kind) {
    case ShapeKind::Circle: {
        // Where the finder draws and lists its circles: rounded, one pixel right and down.
        const cv::Point centre(static_cast<int>(std::lround(c.x)) + 1, static_cast<int>(std::lround(c.y)) + 1);
        // For a circle the size is its radius. A centre at (99.6, 40.2) has by now become (101,
        // 41).
        if (c.size > 0.0) {
            cv::circle(layer, centre, static_cast<int>(std::lround(c.size)), colour, kOutlineWidth, cv::LINE_8);
        } else {
            // A centre without a radius: a cross on it.
            cv::line(layer, centre - cv::Point(8, 0), centre + cv::Point(8, 0), colour, kOutlineWidth, cv::LINE_8);
            cv::line(layer, centre - cv::Point(0, 8), centre + cv::Point(0, 8), colour, kOutlineWidth, cv::LINE_8);
        }
        break;
    }
    case ShapeKind::Square:
    case ShapeKind::Triangle: {
        // The corner polygon is preferred; with fewer than two points it makes no outline, and the
        // contour is drawn instead.
        const std::vector<cv::Point>& outline = c.polygon.size() >= 2 ? c.polygon : c.contour;
        if (!outline.empty())
            cv::polylines(layer, outline, true, colour, kOutlineWidth, cv::LINE_8);
        break;
    }
    case ShapeKind::Line:
        // A line is its two end points; with any other number of points nothing is drawn.
        if (c.polygon.size() == 2)
            cv::line(layer, c.polygon[0], c.polygon[1], colour, kOutlineWidth, cv::LINE_8);
        break;
    }
}

void StagesWindow::WhyNotAt(const QPoint& point)
{
    // Kept so that SetTrace can ask again after the next command. An x below 0 means that no
    // question stands, which is what pressing a table cell sets.
    m_whyNotPoint = point;
    m_whyNot = trace::WhyNotHere(m_trace, cv::Point2d(point.x(), point.y()), m_offset);
    m_whyNotLine->setText(
        QStringLiteral("Why not at (%1, %2)? %3").arg(point.x()).arg(point.y()).arg(text(m_whyNot.text)));
    {
        // Selecting row after row would otherwise run selectionChanged each time and draw
        // half-finished outlines; the one call at the end does it once for all. The selection
        // itself still changes, as only the table's signals are held back.
        const QSignalBlocker block(m_table);
        m_table->clearSelection();
        // The nearest last, so that it is the current row.
        for (auto it = m_whyNot.nearest.rbegin(); it != m_whyNot.nearest.rend(); ++it)
            for (int row = 0; row < m_table->rowCount(); ++row)
                if (CandidateOfRow(row) == static_cast<int>(it->index))
                    m_table->setCurrentCell(row, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The current item is the nearest candidate's, so that row is scrolled into view even when
        // the others lie far from it in the sort order.
        if (!m_whyNot.nearest.empty())
            m_table->scrollToItem(m_table->currentItem());
    }
    selectionChanged();
}

void StagesWindow::BtnGoToSettingClick()
{
    // The button is disabled without a setting; the test covers calls that do not come from the
    // button.
    if (!m_setting.isEmpty())
        emit settingRequested(m_setting);
}

void StagesWindow::BtnZoomInClick()
{
    // No limit is checked here: SetZoom clamps the value, and the label changes only if the zoom
    // did.
    m_view->SetZoom(m_view->Zoom() + 1);
}

void StagesWindow::BtnZoomOutClick()
{
    m_view->SetZoom(m_view->Zoom() - 1);
}

bool StagesWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+click on the picture while the window is open: no other command uses it.
    if (watched == &m_picture && event->type() == QEvent::MouseButtonPress && isVisible()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Tests for Ctrl among the modifiers held, so Ctrl+Shift+click counts too.
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) {
            // The filter sees the event as the picture widget gets it, so the position is in that
            // widget's coordinates, from which WhyNotHere is given m_offset to find the place in
            // the stages.
            WhyNotAt(mouse->position().toPoint());
            // Ends the event here: the picture widget does not get this click.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StagesWindow::showEvent(QShowEvent* event)
{
    {
        // The engine is locked while its tracing is switched; the inner block ends the lock's life
        // before the base class handles the event.
        const CVision::Hold lock = m_engine.Lock();
        m_engine.SetTracing(true);
    }
    QWidget::showEvent(event);
}

void StagesWindow::hideEvent(QHideEvent* event)
{
    {
        const CVision::Hold lock = m_engine.Lock();
        m_engine.SetTracing(false);
    }
    // Nothing is seen selected any more: nothing stays outlined.
    {
        // Blocked, so the deselection does not run selectionChanged; the outline is cleared
        // directly below instead.
        const QSignalBlocker block(m_table);
        m_table->clearSelection();
    }
    // The outline lies on the main picture, which stays visible after this window has gone.
    m_outline->Clear();
    QWidget::hideEvent(event);
}
