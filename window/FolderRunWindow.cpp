/*
 * Runs commands over a folder or a list of pictures on a thread of its own and shows the shapes
 * found in a table that can be exported. The run's thread puts finished records in a bounded queue
 * under m_handMutex; poll(), on the window's thread, empties it and gives each record to take(),
 * which fills the table, the export texts and the failure list. Widgets and result texts are
 * touched on the window's thread alone. A run goes from start() through polls to ended(), which
 * joins the thread; cancelling and closing the window both release a waiting thread through
 * stopTaking().
 */
#include "window/FolderRunWindow.h"

#include "common/StandardStreams.h"
#include "platform/Files.h"
#include "results/Json.h"
#include "results/Table.h"
#include "runs/Progress.h"
#include "window/ButtonRow.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <opencv2/core.hpp>

// The table's rows: one a shape, in the cells of the results table (picture first), numbers as
// numbers so that they sort as numbers. Rows are only ever added, a picture's at a time.
class ShapeRows : public QAbstractTableModel {
public:
    // The column names come from the results table's own header, split at its commas. Its line end
    // has to go first, or it would stay in the last column's name.
    explicit ShapeRows(QObject* parent) : QAbstractTableModel(parent)
    {
        std::string header = batchtable::Header();
        header.pop_back();  // the line end
        for (const QString& name : QString::fromStdString(header).split(QLatin1Char(',')))
            m_columns << name;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_columns.size(); }
    // Values go out in the type Add() gave them, which is what lets the sorting proxy compare 9
    // and 10 as numbers and not as text.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return m_rows[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    }
    // Rows are numbered from 1 in the order found. The proxy asks for the source row's header, so
    // a shape keeps its number when the table is sorted.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return section < m_columns.size() ? QVariant(m_columns[section]) : QVariant();
        return section + 1;
    }

    /** Adds the rows of one picture's shapes, command by command. */
    void Add(const std::string& picture, const std::vector<batchjson::CommandShapes>& found, const Placement& placement)
    {
        // The new rows are built completely first, because beginInsertRows must be told the last
        // index before m_rows changes.
        std::vector<std::vector<QVariant>> rows;
        for (const batchjson::CommandShapes& c : found)
            for (const Detection& shape : c.shapes) {
                std::vector<QVariant> row;
                for (const std::string& cell : batchtable::Cells(picture, c.command, shape, placement)) {
                    // Numbers sort as numbers, whole or not (the transform's own centres, areas).
                    bool whole = false, real = false;
                    const QString text = QString::fromStdString(cell);
                    // "12" becomes the int 12, "12.5" fails toInt and becomes a double, and other
                    // text stays text. A whole number too large for an int also ends up as a
                    // double.
                    const int value = text.toInt(&whole);
                    const double decimal = whole ? 0.0 : text.toDouble(&real);
                    row.push_back(whole ? QVariant(value) : real ? QVariant(decimal) : QVariant(text));
                }
                rows.push_back(std::move(row));
            }
        // With no shapes the last index below would come before the first, which beginInsertRows
        // does not allow.
        if (rows.empty())
            return;
        const int first = static_cast<int>(m_rows.size());
        // Both ends are inclusive: with 5 rows there and 3 to add, the new ones are 5 to 7.
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        for (auto& row : rows)
            m_rows.push_back(std::move(row));
        endInsertRows();
    }
    void Clear()
    {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }

private:
    QStringList m_columns;
    // One inner vector a row, one value a column. data() indexes both without a check, so a row
    // needs as many cells as m_columns has names.
    std::vector<std::vector<QVariant>> m_rows;
};

// Qt::Window gives it a frame of its own although it has a parent, which still owns it. m_kept is
// made here once and lent to each run by pointer.
FolderRunWindow::FolderRunWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_kept(static_cast<std::size_t>(runs::Processors()))
{
    setObjectName(QStringLiteral("FolderRunWindow"));
    setWindowTitle(QStringLiteral("Run on folder"));
    FolderDialog.Title = QStringLiteral("Run on the Pictures of");
    FilesDialog.Title = QStringLiteral("Run on the Pictures");
    FilesDialog.Filter = QStringLiteral("Pictures|*.bmp;*.jpg;*.jpeg;*.png|All files|*");
    SaveFolderDialog.Title = QStringLiteral("Save the Annotated Pictures in");
    CsvDialog.Filter = QStringLiteral("CSV file|*.csv");
    CsvDialog.DefaultExt = QStringLiteral(".csv");
    CsvDialog.Title = QStringLiteral("Export the Shapes to");
    JsonDialog.Filter = QStringLiteral("JSON Lines file|*.jsonl|JSON file|*.json");
    JsonDialog.DefaultExt = QStringLiteral(".jsonl");
    JsonDialog.Title = QStringLiteral("Export the Shapes to");
    // Has to come before showRequest(), which writes to a label made here.
    buildControls();
    // What the run has done shows a few times a second, never once per picture.
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &FolderRunWindow::poll);
    showRequest();
    resize(760, 520);
}

void FolderRunWindow::buildControls()
{
    m_requestLabel = new QLabel(this);
    m_requestLabel->setObjectName(QStringLiteral("LabelRequest"));
    m_requestLabel->setWordWrap(true);
    m_requestLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QHBoxLayout* choose = MakeButtonRow<FolderRunWindow>(
        this, {
                  {"BtnChooseFolder", "&Folder...", &FolderRunWindow::BtnChooseFolderClick},
                  {"BtnChooseFiles", "F&iles...", &FolderRunWindow::BtnChooseFilesClick},
              });
    auto* saveRow = new QHBoxLayout;
    auto* saveLabel = new QLabel(QStringLiteral("Save annotated pictures in:"), this);
    m_saveFolder = new QLineEdit(this);
    m_saveFolder->setObjectName(QStringLiteral("EditSaveFolder"));
    m_saveFolder->setPlaceholderText(QStringLiteral("nowhere"));
    saveLabel->setBuddy(m_saveFolder);
    auto* saveButton = new QPushButton(QStringLiteral("Choose..."), this);
    saveButton->setObjectName(QStringLiteral("BtnSaveFolder"));
    connect(saveButton, &QPushButton::clicked, this, &FolderRunWindow::BtnSaveFolderClick);
    saveRow->addWidget(saveLabel);
    saveRow->addWidget(m_saveFolder, 1);
    saveRow->addWidget(saveButton);

    auto* progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressRun"));
    // A range of 0 to 0 would show as a busy bar; 0 to 1 at value 0 is an empty one while nothing
    // has run.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("LabelProgress"));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("BtnCancel"));
    m_cancelButton->setEnabled(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &FolderRunWindow::BtnCancelClick);
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(m_progressLabel, 1);
    progressRow->addWidget(m_cancelButton);

    m_rows = new ShapeRows(this);
    // Sorting happens in the proxy only, so m_rows keeps the order found and can go on appending
    // at its end.
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_rows);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("TableShapes"));
    m_table->setModel(m_sorted);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows in the order found until a header is clicked.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Switching this on sorts at once by the header's indicator, so the section -1 has to be set
    // before it: for the proxy that means the source's order.
    m_table->setSortingEnabled(true);
    m_failures = new QListWidget(this);
    m_failures->setObjectName(QStringLiteral("ListFailures"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(m_failures);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);

    QHBoxLayout* exports = MakeButtonRow<FolderRunWindow>(
        this, {
                  {"BtnExportCsv", "Export &CSV...", &FolderRunWindow::BtnExportCsvClick},
                  {"BtnExportJson", "Export &JSON...", &FolderRunWindow::BtnExportJsonClick},
              });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_requestLabel);
    layout->addLayout(choose);
    layout->addLayout(saveRow);
    layout->addLayout(progressRow);
    layout->addWidget(split, 1);
    layout->addLayout(exports);
}

// The thread uses this object's members, so it must have ended before they go. stopTaking() comes
// first: the thread may be waiting for room in the queue, no poll will empty it any more, and the
// join would wait for ever.
FolderRunWindow::~FolderRunWindow()
{
    stopTaking();
    if (m_thread.joinable())
        m_thread.join();
}

// One window is reused as long as it exists. The QPointer turns null when the window is destroyed,
// and the next call then makes a new one.
FolderRunWindow* FolderRunWindow::Open(QWidget* parent, QPointer<FolderRunWindow>& window, const runs::Request& request)
{
    if (!window)
        window = new FolderRunWindow(parent);
    window->SetRequest(request);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Counts from the next run on: start() copies the request into m_run, so a run under way keeps the
// one it began with.
void FolderRunWindow::SetRequest(const runs::Request& request)
{
    m_request = request;
    showRequest();
}

// The box is read when a run starts; changing it later does not move the pictures of that run.
void FolderRunWindow::SetSaveFolder(const QString& folder)
{
    m_saveFolder->setText(folder);
}

void FolderRunWindow::showRequest()
{
    QStringList words;
    for (commands::Command c : m_request.commands)
        words << QString::fromLatin1(commands::Word(c));
    m_requestLabel->setText(QStringLiteral("Commands: %1; object size %2 to %3.")
                                .arg(words.isEmpty() ? QStringLiteral("none") : words.join(QLatin1Char(' ')))
                                .arg(m_request.sizeMin)
                                .arg(m_request.sizeMax));
}

// False where a run is under way or start() refuses. The check comes before m_pictures is cleared,
// since take() still looks up the running run's pictures there. Errors of the folder walk are
// passed on, as start() empties the failure list before it fills it.
bool FolderRunWindow::RunFolder(const std::string& folder)
{
    if (Running())
        return false;
    m_pictures.clear();
    std::vector<std::string> walkErrors;
    runs::AddFolder(folder, false, m_pictures, walkErrors);
    return start({folder}, walkErrors);
}

bool FolderRunWindow::RunFiles(const std::vector<std::string>& files)
{
    if (Running())
        return false;
    m_pictures.clear();
    for (const std::string& f : files)
        m_pictures.push_back({f, runs::FileNamePart(f)});
    return start({}, {});
}

// Sets the run up and starts its thread; false where nothing was started. The save folders are
// prepared before the old results are cleared, so after a refusal the last run's table and export
// texts are still there.
bool FolderRunWindow::start(const std::vector<std::string>& inputFolders, const std::vector<std::string>& walkErrors)
{
    m_run = {};
    m_run.request = m_request;
    // The results table's run: each picture's shapes are kept, for the table and both exports.
    m_run.format = runs::Format::Csv;
    // Trimmed, so that a box with only blanks in it counts as empty and nothing is saved.
    m_run.saves.display = QFile::encodeName(m_saveFolder->text().trimmed()).toStdString();
    // All processors, as the batch command takes them. The engines' own parallel loops keep the
    // thread count the window has: it is the process's, and the main window's engine uses it.
    m_run.plan = runs::PlanFor(0, m_pictures.size(), cv::getNumThreads());
    m_run.kept = &m_kept;
    if (!m_run.saves.display.empty()) {
        const runs::Refusal refusal = runs::PrepareSaveFolders(m_run.saves, m_pictures, inputFolders, false);
        if (refusal.status) {
            platform::ShowMessage(QStringLiteral("Error - RunOnFolder()\n") + QString::fromStdString(refusal.message));
            return false;
        }
    }
    m_rows->Clear();
    // A new run's rows come in the order found, until a header is clicked again.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_failures->clear();
    m_csvRows.clear();
    m_json.clear();
    // The counters and flags are reset while no run's thread exists, so m_runFinished needs no
    // lock here.
    m_done = 0;
    m_failed = 0;
    m_cancel = false;
    m_runFinished = false;
    m_cancelled = false;
    // Only now, after the list was cleared, or the walk's errors would be lost.
    for (const std::string& e : walkErrors)
        addFailure(common::Printable(e));
    if (m_pictures.empty()) {
        addFailure("no picture to run on");
        showProgress();
        return false;
    }
    m_progress->setRange(0, static_cast<int>(m_pictures.size()));
    m_progress->setValue(0);
    m_cancelButton->setEnabled(true);
    m_clock.start();
    m_poll.start();
    // m_done is 0 and there is at least one picture, so this shows a progress line and not a
    // summary.
    showProgress();
    m_thread = std::thread([this] {
        runs::RunMany(
            m_pictures, m_run,
            [this](std::size_t, ordered::Record& record) {
                // Called on the run's side, not the window's. The index is ignored: take() matches
                // records to pictures by counting, so they must arrive in the pictures' order.
                std::unique_lock<std::mutex> lock(m_handMutex);
                // A full queue holds the run back until poll() makes room, which bounds the
                // records in memory. A cancel also ends the wait, and the record is then queued
                // even beyond the limit.
                m_handRoom.wait(lock, [this] { return m_handed.size() < kHandedAtMost || m_cancel.load(); });
                m_handed.push_back(std::move(record));
                // The record that fills the queue asks for a poll at once, so the run need not
                // wait for the timer's next 50 ms. Testing for equality asks once per filling.
                if (m_handed.size() == kHandedAtMost)
                    QMetaObject::invokeMethod(this, &FolderRunWindow::poll, Qt::QueuedConnection);
            },
            [this] { return m_cancel.load(); }, [](const ordered::Totals&) {});
        // Set after RunMany has returned, with its last record queued. As poll() reads the flag
        // and takes the queue under the same lock, a poll that sees it true also holds the last
        // records.
        std::lock_guard<std::mutex> lock(m_handMutex);
        m_runFinished = true;
    });
    return true;
}

// Runs on the window's thread, from the timer or from a full queue.
void FolderRunWindow::poll()
{
    if (!Running())
        return;  // a poll asked for by a full queue, after the timer's had ended the run
    std::deque<ordered::Record> records;
    bool finished = false;
    {
        // The lock is held for a swap only; the slow work on the table comes after it, while the
        // run can already queue more.
        std::lock_guard<std::mutex> lock(m_handMutex);
        records.swap(m_handed);
        finished = m_runFinished;
    }
    // The queue is empty now, so a thread waiting for room can go on.
    m_handRoom.notify_all();
    for (const ordered::Record& r : records)
        take(r);
    if (finished)
        ended();
    else
        showProgress();
}

// Books one finished picture. m_done is both the count so far and the index of the next picture,
// so each record must pass through here exactly once and in order.
void FolderRunWindow::take(const ordered::Record& record)
{
    const runs::Picture& picture = m_pictures[m_done];
    ++m_done;
    m_failed += record.failed;
    // The pointer form of any_cast gives null, not an exception, where the record holds no
    // PictureResult.
    if (const auto* result = std::any_cast<runs::PictureResult>(&record.result)) {
        // A picture that did not load adds nothing to the table or the exports, but its failures
        // are still listed below.
        if (result->loaded) {
            m_csvRows += record.out;
            m_json += batchjson::PictureLine(picture.name, result->found, result->placement);
            m_rows->Add(picture.name, result->found, result->placement);
        }
        for (const std::string& message : result->failures)
            addFailure(message);
    } else if (!record.err.empty()) {
        addFailure(record.err.substr(0, record.err.size() - 1));  // a worker that failed outright
    }
    m_progress->setValue(static_cast<int>(m_done));
    // Sent last, when the table, the export texts and the count already include this picture.
    emit pictureDone();
}

void FolderRunWindow::addFailure(const std::string& message)
{
    m_failures->addItem(QString::fromStdString(message));
}

// A run that stopped early keeps its progress line: cancelled after 3 of 10 pictures, it still
// shows 3 of 10 with ", cancelled" added. The summary appears once all are done and the run is
// over.
void FolderRunWindow::showProgress()
{
    // The clock is not valid before the first run; the time is then 0.
    const double seconds = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
    std::string text = Running() || m_done < m_pictures.size() ? progress::Line(m_done, m_pictures.size(), seconds)
                                                               : progress::Summary(m_done, m_failed, seconds);
    if (m_cancelled && m_done < m_pictures.size())
        text += ", cancelled";  // not when every picture was done before the run saw the cancel
    m_progressLabel->setText(QString::fromStdString(text));
}

// The thread set m_runFinished as its last step, so the join hardly waits. It is needed all the
// same: the next start() assigns to m_thread, and assigning to a thread still joinable ends the
// program. runEnded is sent last, when the window is ready for another run.
void FolderRunWindow::ended()
{
    if (m_thread.joinable())
        m_thread.join();
    m_poll.stop();
    m_cancelButton->setEnabled(false);
    showProgress();
    emit runEnded();
}

void FolderRunWindow::stopTaking()
{
    {
        // The flag is set under the lock although it can be read without it. Otherwise the run's
        // thread could test it, find it false, and miss the notification just before it begins to
        // wait.
        std::lock_guard<std::mutex> lock(m_handMutex);
        m_cancel = true;
    }
    m_handRoom.notify_all();
}

// Only asks the run to stop and does not wait for it. Polls go on taking the records already
// queued until the thread reports its end, so the count may still rise.
void FolderRunWindow::Cancel()
{
    if (!Running())
        return;
    stopTaking();
    // Kept apart from m_cancel, which the destructor sets too: this one is for the progress text.
    m_cancelled = true;
    m_cancelButton->setEnabled(false);
    showProgress();
}

// The header line is added here and not kept in m_csvRows, so an export without any shape still
// names its columns.
std::string FolderRunWindow::Csv() const
{
    return batchtable::Header() + m_csvRows;
}

QStringList FolderRunWindow::Failures() const
{
    QStringList out;
    for (int i = 0; i < m_failures->count(); ++i)
        out << m_failures->item(i)->text();
    return out;
}

// The dialog is not opened during a run. The chosen path is turned into the bytes the file system
// uses, as the run takes its paths as plain strings.
void FolderRunWindow::BtnChooseFolderClick()
{
    if (!Running() && FolderDialog.Execute() && !FolderDialog.FileName.isEmpty())
        RunFolder(QFile::encodeName(FolderDialog.FileName).toStdString());
}

void FolderRunWindow::BtnChooseFilesClick()
{
    if (Running() || !FilesDialog.Execute())
        return;
    std::vector<std::string> files;
    for (const QString& f : FilesDialog.FileNames)
        files.push_back(QFile::encodeName(f).toStdString());
    RunFiles(files);
}

void FolderRunWindow::BtnSaveFolderClick()
{
    SaveFolderDialog.FileName = m_saveFolder->text();
    // A dialog closed without a choice leaves the box as it was.
    if (SaveFolderDialog.Execute())
        m_saveFolder->setText(SaveFolderDialog.FileName);
}

void FolderRunWindow::BtnCancelClick()
{
    Cancel();
}
// The button also works during a run. The text is put together before the dialog opens, so the
// file holds the pictures taken up to the click.
void FolderRunWindow::BtnExportCsvClick()
{
    exportTo(CsvDialog, Csv());
}
void FolderRunWindow::BtnExportJsonClick()
{
    exportTo(JsonDialog, m_json);
}

void FolderRunWindow::exportTo(platform::FileDialog& dialog, const std::string& text)
{
    // Forgets the name chosen for an earlier export, so the test below sees only what this dialog
    // returned.
    dialog.FileName.clear();
    if (!dialog.Execute() || dialog.FileName.isEmpty())
        return;
    std::string reason;
    if (!platform::ReplaceFile(QFile::encodeName(dialog.FileName).toStdString(), text.data(), text.size(), reason))
        platform::ShowMessage(QStringLiteral("Error - ExportResults()\n") + QString::fromStdString(reason));
}
