/*
 * Sends message boxes and file dialogs through one global provider, which starts as a silent one,
 * so the pointer is never null. Execute copies the public fields into the request, asks the
 * provider, and changes those fields only when something was chosen.
 */
#include "platform/Dialogs.h"

#include <QFileInfo>

namespace platform {

namespace {

class SilentProvider : public DialogProvider {
public:
    void showMessage(const QString&) override {}
    QString chooseFile(const FileDialogRequest&) override { return {}; }
};

SilentProvider g_silent;
DialogProvider* g_provider = &g_silent;

}  // namespace

// Only the address is kept, so the provider must outlive its use or be replaced first.
void SetDialogProvider(DialogProvider* provider)
{
    g_provider = provider ? provider : &g_silent;
}

DialogProvider& Dialogs()
{
    return *g_provider;
}

void ShowMessage(const QString& text)
{
    g_provider->showMessage(text);
}

bool FileDialog::Execute()
{
    m_request.title = Title;
    m_request.filter = Filter;
    m_request.defaultExt = DefaultExt;
    m_request.fileName = FileName;
    m_request.folder = Folder;
    if (m_request.mode == FileDialogRequest::Mode::OpenMany) {
        const QStringList chosen = g_provider->chooseFiles(m_request);
        if (chosen.isEmpty())
            return false;
        FileNames = chosen;
        FileName = chosen.first();
        Folder = QFileInfo(FileName).absolutePath();
        return true;
    }
    const QString chosen = g_provider->chooseFile(m_request);
    if (chosen.isEmpty())
        return false;
    // The next Execute starts from this name.
    FileName = chosen;
    FileNames = QStringList{chosen};
    // A chosen /a/b.png gives /a.
    Folder = QFileInfo(chosen).absolutePath();
    return true;
}

}  // namespace platform
