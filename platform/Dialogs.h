#pragma once

#include <QString>
#include <QStringList>

namespace platform {

/** What a file dialog is asked to do. The filter is "Description|*.ext|Description|*.ext". */
struct FileDialogRequest {
    /** Open: one existing file; Save: a file to write; OpenMany: one or more existing files;
     *  Folder: an existing folder. */
    enum class Mode { Open, Save, OpenMany, Folder };
    Mode mode = Mode::Open;
    QString title;
    QString filter;
    QString defaultExt;  // appended to a typed name without an extension (".png" or "png")
    QString fileName;    // the name the dialog starts with
    QString folder;      // without a name: the folder it starts in (the last one chosen from)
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
    /** Modal file dialog; returns the chosen path (a folder's for Mode::Folder), or an empty
     *  string when cancelled. */
    virtual QString chooseFile(const FileDialogRequest& request) = 0;
    /** Modal file dialog of Mode::OpenMany; returns the chosen paths, none when cancelled. Unless
     *  a provider says otherwise, the one file chooseFile gives. */
    virtual QStringList chooseFiles(const FileDialogRequest& request)
    {
        const QString one = chooseFile(request);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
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
    /** The files chosen in Mode::OpenMany (FileName is the first of them). */
    QStringList FileNames;
    /** The folder of the last file chosen (or the one it is told to start from): where the
     *  dialog opens when it is given no file name. */
    QString Folder;

    /** Shows the dialog. True when a file was chosen (FileName is then that file, FileNames
     *  every file chosen, and Folder its folder); false when cancelled (they keep what they
     *  held). */
    bool Execute();

private:
    FileDialogRequest m_request;
};

}  // namespace platform
