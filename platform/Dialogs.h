#pragma once

#include <QString>

namespace platform {

/** What a file dialog is asked to do. The filter is "Description|*.ext|Description|*.ext". */
struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;
    QString filter;
    QString defaultExt;   // appended to a typed name without an extension (".png" or "png")
    QString fileName;     // the name the dialog starts with
    QString folder;       // without a name: the folder it starts in (the last one chosen from)
};

/**
 * The seam between the window and the system's dialogs. The window program installs one
 * that shows real Qt dialogs; tests install one that answers from a script.
 * All calls on the UI thread.
 */
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    /** Modal message box with an OK button. */
    virtual void showMessage(const QString& text) = 0;
    /** Modal file dialog; returns the chosen path, or an empty string when cancelled. */
    virtual QString chooseFile(const FileDialogRequest& request) = 0;
};

/** Installs the provider used from now on (not owned; null restores the silent default,
 *  which shows nothing and cancels every file dialog). */
void SetDialogProvider(DialogProvider* provider);
DialogProvider& Dialogs();

/** Shows a modal message box through the installed provider. */
void ShowMessage(const QString& text);

/**
 * A file dialog object that keeps its settings and the last file name chosen, as a
 * window's open and save dialogs do.
 */
class FileDialog {
public:
    explicit FileDialog(FileDialogRequest::Mode mode) { m_request.mode = mode; }

    QString Filter;
    QString DefaultExt;
    QString Title;
    QString FileName;
    /** The folder of the last file chosen (or the one it is told to start from): where the
     *  dialog opens when it is given no file name. */
    QString Folder;

    /** Shows the dialog. True when a file was chosen (FileName is then that file, and Folder
     *  its folder); false when cancelled (FileName and Folder keep what they held). */
    bool Execute();

private:
    FileDialogRequest m_request;
};

}  // namespace platform
