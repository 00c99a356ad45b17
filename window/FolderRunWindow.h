#pragma once

#include "platform/Dialogs.h"
#include "runs/Inputs.h"
#include "runs/Many.h"
#include "runs/Ordered.h"
#include "runs/PictureRun.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class ShapeRows;

/**
 * "Run on folder...": runs a request (settings, object size range, commands) over a folder's
 * pictures or over chosen files in the background, on engines of its own, with as many workers
 * as the batch command takes (one a processor, never more than pictures), so that the main
 * window and its engine stay free. Shows the pictures done, pictures per second and time left;
 * lists every shape of every picture in a table with the results table's columns (sortable,
 * numbers as numbers), and every failure with its reason while the run goes on. The exports are,
 * byte for byte, what `shapebench-batch FOLDER COMMANDS --csv` and `--json` print for the same
 * pictures, commands, settings and size. A save folder, when given, gets the annotated pictures
 * under the names the batch command's --save gives them, and is refused as the batch command
 * refuses it. Cancel takes no more pictures: those taken finish and are listed whole. The
 * workers' engines are kept from one run to the next while the window lives. UI thread only;
 * non-modal.
 */
class FolderRunWindow : public QWidget {
    Q_OBJECT
public:
    explicit FolderRunWindow(QWidget* parent = nullptr);
    /** Stops a run that goes on and waits for the pictures it has taken. */
    ~FolderRunWindow() override;

    /** Opens the window of parent (made on first use, kept in window) with this request, and
     *  brings it to the front. */
    static FolderRunWindow* Open(QWidget* parent, QPointer<FolderRunWindow>& window, const runs::Request& request);

    /** What the next run does; a run that goes on keeps the request it started with. */
    void SetRequest(const runs::Request& request);
    const runs::Request& CurrentRequest() const { return m_request; }
    /** Where the next run saves its annotated pictures; empty: nowhere. */
    void SetSaveFolder(const QString& folder);

    /** Runs the pictures of a folder as `shapebench-batch FOLDER` lists them, or the files given,
     *  in that order. False when nothing was started: a run goes on, there is no picture, or
     *  the save folder is refused (a message box says why). */
    bool RunFolder(const std::string& folder);
    bool RunFiles(const std::vector<std::string>& files);
    bool Running() const { return m_thread.joinable(); }
    /** Takes no more pictures; those taken finish and are listed. */
    void Cancel();

    std::size_t PicturesDone() const { return m_done; }
    std::size_t PicturesInRun() const { return m_pictures.size(); }
    bool Cancelled() const { return m_cancelled; }
    /** The run's results table and JSON Lines so far, as the batch command prints them. */
    std::string Csv() const;
    const std::string& JsonLines() const { return m_json; }
    /** The failures so far, each naming the picture or file, as the list shows them. */
    QStringList Failures() const;

    platform::FileDialog FolderDialog{platform::FileDialogRequest::Mode::Folder};
    platform::FileDialog FilesDialog{platform::FileDialogRequest::Mode::OpenMany};
    platform::FileDialog SaveFolderDialog{platform::FileDialogRequest::Mode::Folder};
    platform::FileDialog CsvDialog{platform::FileDialogRequest::Mode::Save};
    platform::FileDialog JsonDialog{platform::FileDialogRequest::Mode::Save};

signals:
    /** A picture's results have been listed (PicturesDone() says how many are). */
    void pictureDone();
    /** A run has ended: every picture done, or cancelled. */
    void runEnded();

public slots:
    void BtnChooseFolderClick();
    void BtnChooseFilesClick();
    void BtnSaveFolderClick();
    void BtnCancelClick();
    void BtnExportCsvClick();
    void BtnExportJsonClick();

private:
    void buildControls();
    /** Checks the save folder and starts the run thread over m_pictures. */
    bool start(const std::vector<std::string>& inputFolders, const std::vector<std::string>& walkErrors);
    /** UI thread: takes the records the run has handed over, and sees the run's end. */
    void poll();
    /** A picture's record, on the UI thread, in the pictures' order. */
    void take(const ordered::Record& record);
    void addFailure(const std::string& message);
    void showProgress();
    /** Every record is taken and the run thread has ended. */
    void ended();
    /** Tells the run's thread to take no more pictures, and wakes it if it waits on a full queue. */
    void stopTaking();
    void showRequest();
    void exportTo(platform::FileDialog& dialog, const std::string& text);

    runs::Request m_request;
    // The workers' engines between runs (one a processor at most); outlives every run's thread.
    runs::KeptEngines m_kept;
    // The run: what it does and over what, fixed while its thread runs.
    runs::ManyRun m_run;
    std::vector<runs::Picture> m_pictures;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    bool m_cancelled = false;
    std::size_t m_done = 0;    // pictures handed over
    std::size_t m_failed = 0;  // of those, the failed ones
    // Records go from the run's thread to the UI thread through this queue, under a lock of our
    // own: the run's thread touches nothing of Qt's but the one call that asks for a poll when
    // the queue is full. A full queue holds the run back until the UI thread has taken it, so the
    // run is never more than a queue's length ahead of what the window lists, and a cancel stops
    // it there however fast the pictures go.
    static constexpr std::size_t kHandedAtMost = 64;
    std::mutex m_handMutex;
    std::condition_variable m_handRoom;
    std::deque<ordered::Record> m_handed;
    bool m_runFinished = false;  // the run's thread has handed over its last record
    QElapsedTimer m_clock;
    QTimer m_poll;
    // What the run found, in the pictures' order.
    std::string m_csvRows;
    std::string m_json;

    QLabel* m_requestLabel = nullptr;
    QLineEdit* m_saveFolder = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    ShapeRows* m_rows = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
    QTableView* m_table = nullptr;
    QListWidget* m_failures = nullptr;
};
