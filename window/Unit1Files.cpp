// TForm1's file commands ("Load Image", "Reload", "Save Image"), dropped files, and files
// opened from outside (the command line, a desktop's "Open with").
#include "window/Unit1.h"

#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "vision/Commands.h"
#include "window/Names.h"
#include "window/OpenWith.h"
#include "window/PictureNote.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

using commands::Command;

// ---------------------------------------------------------------- file commands

void TForm1::BtnLoadImageClick()
{
    // Cancelling keeps the current picture and everything done to it.
    if (!OpenDialog1.Execute())
        return;
    if (OpenDialog1.FileName.isEmpty())
        return;
    loadPicture(dialogFileName());
}

std::string TForm1::dialogFileName() const
{
    if (!m_rememberedName.isEmpty() && OpenDialog1.FileName == m_rememberedName)
        return m_rememberedBytes;
    return windownames::LocalName(OpenDialog1.FileName);
}

void TForm1::rememberFile(const std::string& fileName)
{
    m_rememberedBytes = fileName;
    m_rememberedName = QFile::decodeName(QByteArray(fileName.data(), static_cast<qsizetype>(fileName.size())));
    OpenDialog1.FileName = m_rememberedName;
}

void TForm1::loadPicture(const std::string& fileName)
{
    std::string failure, reason;
    {
        const CVision::Hold lock = m_engine->Lock();
        if (!commands::LoadPicture(*m_engine, fileName)) {
            failure = m_engine->LastError();
            reason = m_engine->LastErrorReason();
        } else {
            forgetLastCommand();
            resultsForPicture(fileName, m_engine->LastPlacement());
            m_loadedFile = fileName;
            m_pictureNote->Show(m_engine->LastPlacement());
            m_loadedPicture = fileName;
        }
    }
    // A failed load leaves the picture as it was and says why. The message box waits for the
    // user, so the engine must be free meanwhile for the camera worker's frames.
    if (!failure.empty())
        platform::ShowMessage(windownames::MessageText(failure, reason));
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
        loadPicture(dialogFileName());
        return;
    }
    BtnLoadImageClick();
}

void TForm1::BtnSaveClick()
{
    SaveDialog1.FileName.clear();
    if (!SaveDialog1.Execute() || SaveDialog1.FileName.isEmpty())
        return;
    const std::string name = windownames::LocalName(SaveDialog1.FileName);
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
        platform::ShowMessage(windownames::MessageText("Error - SaveImage()", reason));
}

// ---------------------------------------------------------------- dropped files

namespace {

// The first local file of a drop, by its bytes: a file URL holds the name's bytes
// percent-encoded, whether or not they are UTF-8.
std::string firstLocalFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!bytes.isEmpty())
            return bytes.toStdString();
        return windownames::LocalName(url.toLocalFile());
    }
    return {};
}

}  // namespace

void TForm1::FormDropFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    OpenFileName(windownames::LocalName(fileName));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!firstLocalFile(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const std::string name = firstLocalFile(event->mimeData());
    if (name.empty())
        return;
    event->acceptProposedAction();
    OpenFileName(name);
}

// ---------------------------------------------------------------- files from outside: pictures and videos

void TForm1::OpenFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return;
    OpenFileName(windownames::LocalName(fileName));
}

void TForm1::OpenFileName(const std::string& fileName)
{
    if (fileName.empty())
        return;
    const openwith::Kind kind = openwith::Classify(fileName);
    if (kind == openwith::Kind::Video) {
        PlayVideoName(fileName);
        return;
    }
    // Not a picture by its bytes and of no known extension: played when a capture opens it,
    // otherwise loaded as a picture, which says why it is none.
    if (kind == openwith::Kind::VideoElsePicture && PlayVideoName(fileName, true))
        return;
    rememberFile(fileName);
    loadPicture(fileName);
}
