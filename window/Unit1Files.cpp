// The window's file commands and the files it opens from outside (dropped, or named on the
// command line).
#include "window/Unit1.h"

#include "vision/Commands.h"
#include "platform/Files.h"
#include "window/OpenWith.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

using commands::Command;

// ---------------------------------------------------------------- file commands

void TForm1::BtnLoadImageClick()
{
    // Cancelling keeps the current picture and everything done to it.
    if (!OpenDialog1.Execute())
        return;
    const QString name = OpenDialog1.FileName;
    if (name.isEmpty())
        return;
    loadPicture(name);
}

void TForm1::loadPicture(const QString& fileName)
{
    std::string failure;
    {
        const CVision::Hold lock = m_engine->Lock();
        if (!commands::LoadPicture(*m_engine, fileName.toStdString())) {
            failure = commands::LoadErrorText(*m_engine);
        } else {
            forgetLastCommand();
            resultsForPicture(fileName.toStdString());
        }
    }
    // A failed load leaves the picture as it was and says why. The message box waits for the
    // user, so the engine must be free meanwhile for the camera worker's frames.
    if (!failure.empty())
        platform::ShowMessage(QString::fromStdString(failure));
}

void TForm1::BtnReloadClick()
{
    {
        const CVision::Hold lock = m_engine->Lock();
        if (commands::Run(*m_engine, Command::Reload)) {
            forgetLastCommand();
            resultsAfterCommand(Command::Reload);
            return;
        }
    }
    // Nothing loaded or grabbed yet: load the file last chosen, without asking.
    if (!OpenDialog1.FileName.isEmpty()) {
        loadPicture(OpenDialog1.FileName);
        return;
    }
    BtnLoadImageClick();
}

void TForm1::BtnSaveClick()
{
    SaveDialog1.FileName.clear();
    if (!SaveDialog1.Execute() || SaveDialog1.FileName.isEmpty())
        return;
    const std::string name = SaveDialog1.FileName.toStdString();
    std::vector<std::uint8_t> bytes;
    std::string reason;
    bool saved = false;
    {
        // Only the encoding needs the engine; the disk may take its time without holding up
        // the camera worker's frames.
        const CVision::Hold lock = m_engine->Lock();
        saved = commands::EncodePicture(name, m_engine->GetDisplayImage(), bytes, reason);
    }
    saved = saved && platform::ReplaceFile(name, bytes.data(), bytes.size(), reason);
    // A failed save must not pass for a saved picture; the file at that name is as it was.
    if (!saved)
        platform::ShowMessage(QString::fromStdString(commands::SaveErrorText(reason)));
}

// ---------------------------------------------------------------- dropped files

namespace {

QString firstLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    return {};
}

}  // namespace

void TForm1::FormDropFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    OpenFile(fileName);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString name = firstLocalFile(event->mimeData());
    if (name.isEmpty())
        return;
    event->acceptProposedAction();
    FormDropFile(name);
}

// ---------------------------------------------------------------- files from outside: pictures and videos

void TForm1::OpenFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    const openwith::Kind kind = openwith::Classify(fileName.toStdString());
    if (kind == openwith::Kind::Video) {
        PlayVideo(fileName);
        return;
    }
    // Not a picture by its bytes and of no known extension: played when a capture opens it,
    // otherwise loaded as a picture, which says why it is none.
    if (kind == openwith::Kind::VideoElsePicture && PlayVideo(fileName, true))
        return;
    OpenDialog1.FileName = fileName;
    loadPicture(fileName);
}
