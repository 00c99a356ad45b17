#include "window/Unit1.h"
#include "ui_Unit1.h"

#include "camera/Camerathread.h"
#include "common/Common.h"
#include "vision/Commands.h"
#include "vision/Vision.h"
#include "window/Magnifier.h"
#include "window/OpenWith.h"
#include "window/PictureNote.h"
#include "window/ResultsWindow.h"
#include "window/SettingsWindow.h"
#include "window/VideoControls.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include <mutex>

using commands::Command;

namespace {

// Tahoma at 11 pixels, or the nearest face of about its width that the machine has: the
// controls' sizes are made for it, and a wider face would cut captions short.
void setWindowFont(QWidget& window)
{
    QFont face = window.font();
    face.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans Condensed")});
    face.setPixelSize(11);
    window.setFont(face);
}

// Whether a caption's ink fits across a control, leaving margin pixels on each side.
bool captionFits(const QFont& face, const QString& caption, int width, int margin)
{
    const QRect ink = QFontMetrics(face).tightBoundingRect(caption);
    return ink.width() <= width - 2 * margin;
}

// A caption must be read whole: where the machine's face is still too wide, the controls of
// one kind all get the largest smaller size at which every one of their captions fits.
template <class Control>
void fitCaptions(QWidget& window, int margin)
{
    const QList<Control*> controls = window.findChildren<Control*>();
    QFont face = window.font();
    auto allFit = [&] {
        for (Control* c : controls)
            if (!captionFits(face, c->text(), c->width(), margin))
                return false;
        return true;
    };
    while (face.pixelSize() > 7 && !allFit())
        face.setPixelSize(face.pixelSize() - 1);
    if (face != window.font())
        for (Control* c : controls)
            c->setFont(face);
}

// While a slider's thumb is dragged, a hint just below the thumb shows its position.
void showPositionHint(QSlider* slider, int position)
{
    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), position, slider->width());
    QToolTip::showText(slider->mapToGlobal(QPoint(x, slider->height())), QString::number(position), slider);
}

}  // namespace

// Kept whole: the form's set-up is one list of what each control does (buttons, shortcuts,
// sliders, the windows beside it), read top to bottom.
TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    setFixedSize(871, 562);
    setWindowFont(*this);
    fitCaptions<QLabel>(*this, 0);
    // A button keeps a few pixels for its frame on each side.
    fitCaptions<QPushButton>(*this, 3);

    // Every picture type at once first, then each of the three alone. The dialog matches
    // extensions in any case.
    OpenDialog1.Filter = QString::fromStdString(openwith::OpenDialogFilter());
    OpenDialog1.DefaultExt = QStringLiteral("*.bmp");
    SaveDialog1.Filter = QStringLiteral("PNG Format|*.png|BMP Format|*.bmp");
    SaveDialog1.DefaultExt = QStringLiteral(".png");
    SaveDialog1.Title = QStringLiteral("Save Image to");

    connect(ui->TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connect(ui->TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    for (QSlider* slider : {ui->TrackBar1, ui->TrackBar2})
        connect(slider, &QSlider::sliderMoved, slider, [slider](int position) { showPositionHint(slider, position); });
    const struct {
        QPushButton* button;
        void (TForm1::*handler)();
    } buttons[] = {
        {ui->BtnLoadImage, &TForm1::BtnLoadImageClick},
        {ui->BtnReload, &TForm1::BtnReloadClick},
        {ui->BtnSave, &TForm1::BtnSaveClick},
        {ui->BtnSmooth1, &TForm1::BtnSmooth1Click},
        {ui->BtnSmooth2, &TForm1::BtnSmooth2Click},
        {ui->BtnInvertColor, &TForm1::BtnInvertColorClick},
        {ui->BtnEdge, &TForm1::BtnEdgeClick},
        {ui->BtnFindCircle, &TForm1::BtnFindCircleClick},
        {ui->BtnFindSquare, &TForm1::BtnFindSquareClick},
        {ui->BtnFindTriangle, &TForm1::BtnFindTriangleClick},
        {ui->BtnFindLine, &TForm1::BtnFindLineClick},
        {ui->BtnCamStart, &TForm1::BtnCamStartClick},
        {ui->BtnCamStop, &TForm1::BtnCamStopClick},
        {ui->BtnCapture, &TForm1::BtnCaptureClick},
        {ui->BtnCamCircle, &TForm1::BtnCamCircleClick},
        {ui->BtnCamSquare, &TForm1::BtnCamSquareClick},
        {ui->BtnSettings, &TForm1::BtnSettingsClick},
        {ui->BtnResults, &TForm1::BtnResultsClick},
        {ui->BtnRunFolder, &TForm1::BtnRunFolderClick},
        {ui->BtnStages, &TForm1::BtnStagesClick},
    };
    for (const auto& b : buttons)
        connect(b.button, &QPushButton::clicked, this, b.handler);

    // Keyboard shortcuts click their button, so each runs exactly the button's command; the
    // tooltip tells them. A picture file dropped anywhere on the window is loaded.
    const struct {
        QPushButton* button;
        QKeySequence keys;
    } shortcuts[] = {
        {ui->BtnLoadImage, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {ui->BtnSave, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ui->BtnReload, QKeySequence(Qt::Key_F5)},
        {ui->BtnSettings, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {ui->BtnResults, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {ui->BtnStages, QKeySequence(Qt::CTRL | Qt::Key_E)},
    };
    for (const auto& s : shortcuts) {
        auto* shortcut = new QShortcut(s.keys, this);
        connect(shortcut, &QShortcut::activated, s.button, &QPushButton::click);
        s.button->setToolTip(s.button->text() + QStringLiteral(" (") + s.keys.toString(QKeySequence::NativeText) +
                             QStringLiteral(")"));
    }
    setAcceptDrops(true);

    m_applySettings.setSingleShot(true);
    m_applySettings.setInterval(0);
    connect(&m_applySettings, &QTimer::timeout, this, &TForm1::applySettings);
    // A live finder's shapes change with every frame; the Results window follows a few times a
    // second, which a reader can follow too.
    m_liveResults.setInterval(200);
    connect(&m_liveResults, &QTimer::timeout, this, &TForm1::pollLiveResults);

    FormCreate();
    createMagnifier();
    m_pictureNote = new PictureNote(*ui->Image1);
    setUpRecipes();
    createVideoControls();
}

TForm1::~TForm1()
{
    SaveConfiguration();
    stopWorker();
    // The panel reads the engine: gone before it. So does the Stages window.
    delete m_magnifier;
    m_magnifier = nullptr;
    delete m_videoControls;
    m_videoControls = nullptr;
    delete m_stagesWindow;
    if (Vision == m_engine.get())
        Vision = nullptr;
}

void TForm1::FormCreate()
{
    m_engine = std::make_unique<CVision>(ui->Image1->control(), kBackgroundGrey);
    Vision = m_engine.get();
    // Each position change runs its handler: the engine sees (30, 10) and then (30, 90).
    ui->TrackBar1->setValue(common::kObjectSizeMin);
    ui->TrackBar2->setValue(common::kObjectSizeMax);
    ui->EditSizeMin->setText(QString::asprintf("%i", common::kObjectSizeMin));
    ui->EditSizeMax->setText(QString::asprintf("%i", common::kObjectSizeMax));
    const CVision::Hold lock = m_engine->Lock();
    m_engine->SetObjectSize(common::kObjectSizeMin, common::kObjectSizeMax);
}

void TForm1::TrackBar1Change()
{
    ui->EditSizeMin->setText(QString::asprintf("%i", ui->TrackBar1->value()));
    if (!m_engine)
        return;
    const CVision::Hold lock = m_engine->Lock();
    m_engine->SetObjectSize(ui->TrackBar1->value(), ui->TrackBar2->value());
}

void TForm1::TrackBar2Change()
{
    ui->EditSizeMax->setText(QString::asprintf("%i", ui->TrackBar2->value()));
    if (!m_engine)
        return;
    const CVision::Hold lock = m_engine->Lock();
    m_engine->SetObjectSize(ui->TrackBar1->value(), ui->TrackBar2->value());
}

// ---------------------------------------------------------------- filters and finders

void TForm1::runPictureCommand(Command command)
{
    const CVision::Hold lock = m_engine->Lock();
    // While frames flow, the next frame replaces what the command shows: nothing to run again.
    if (liveFrames()) {
        forgetLastCommand();
    } else {
        m_beforeLastCommand = m_engine->SaveState();
        m_lastCommand = command;
        m_hasLastCommand = true;
        recordStep(command);
    }
    commands::Run(*m_engine, command);
    resultsAfterCommand(command);
    if (m_settingsWindow)
        m_settingsWindow->ShowGroupOf(command);
}

bool TForm1::liveFrames() const
{
    return m_worker && !m_worker->paused && !m_worker->Ended();
}

void TForm1::forgetLastCommand()
{
    m_hasLastCommand = false;
    m_beforeLastCommand = {};
    forgetSteps();
}

void TForm1::BtnSmooth1Click()
{
    runPictureCommand(Command::Smooth1);
}
void TForm1::BtnSmooth2Click()
{
    runPictureCommand(Command::Smooth2);
}
void TForm1::BtnInvertColorClick()
{
    runPictureCommand(Command::InvertColor);
}
void TForm1::BtnEdgeClick()
{
    runPictureCommand(Command::Edge);
}
void TForm1::BtnFindCircleClick()
{
    runPictureCommand(Command::FindCircle);
}
void TForm1::BtnFindSquareClick()
{
    runPictureCommand(Command::FindSquare);
}
void TForm1::BtnFindTriangleClick()
{
    runPictureCommand(Command::FindTriangle);
}
void TForm1::BtnFindLineClick()
{
    runPictureCommand(Command::FindLine);
}

// ---------------------------------------------------------------- settings

void TForm1::BtnSettingsClick()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(this);
        {
            const CVision::Hold lock = m_engine->Lock();
            m_settingsWindow->SetSettings(m_engine->CurrentSettings());
        }
        connect(m_settingsWindow, &SettingsWindow::settingsChanged, this, &TForm1::SettingsChanged);
        if (m_hasLastCommand)
            m_settingsWindow->ShowGroupOf(m_lastCommand);
        m_settingsWindow->PlaceBeside(*this, *ui->Image1);
        rememberedFolders(*m_settingsWindow);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void TForm1::SettingsChanged(const Settings& settings)
{
    m_pendingSettings = settings;
    if (!m_applySettings.isActive())
        m_applySettings.start();
}

void TForm1::applySettings()
{
    {
        const CVision::Hold lock = m_engine->Lock();
        const Settings before = m_engine->CurrentSettings();
        if (!m_engine->SetSettings(m_pendingSettings))
            return;
        // A picture from a file is loaded again, with nothing run on it, when the way of
        // loading it changed (below, without the engine); otherwise the last command runs again.
        const bool reload = PictureNote::LoadsDifferently(before, m_pendingSettings) && !m_loadedFile.empty() &&
                            m_pictureName == m_loadedFile && !liveFrames();
        if (!reload) {
            // While frames flow, the next one shows the new settings at work.
            if (!m_hasLastCommand || liveFrames())
                return;
            m_engine->RestoreState(m_beforeLastCommand);
            commands::Run(*m_engine, m_lastCommand);
            resultsAfterCommand(m_lastCommand);
            return;
        }
    }
    loadPicture(m_loadedFile);
}

// ---------------------------------------------------------------- results

void TForm1::BtnResultsClick()
{
    if (!m_resultsWindow) {
        if (!m_outline)
            m_outline = new OutlineLayer(ui->Image1);
        m_resultsWindow = new ResultsWindow(m_outline, this);
        m_resultsWindow->SetResults(m_results);
    }
    m_resultsWindow->show();
    m_resultsWindow->raise();
    m_resultsWindow->activateWindow();
    m_liveResults.start();
    pollLiveResults();
}

void TForm1::BtnRunFolderClick()
{
    // The recipe the window recorded: its size range, settings and commands since the load.
    CVision::Hold lock = m_engine->Lock();
    const recipe::Recipe r = CurrentRecipe();
    lock.unlock();
    FolderRunWindow::Open(this, m_folderRunWindow, runs::Request{r.settings, r.sizeMin, r.sizeMax, r.commands});
}

void TForm1::resultsAfterCommand(Command command)
{
    setResults(results::AfterCommand(m_pictureName, command, m_engine->LastDetections(), m_engine->LastPlacement()));
    stagesAfterCommand();
}

void TForm1::resultsForPicture(const std::string& picture, const Placement& placement)
{
    m_pictureName = picture;
    setResults({picture, {}, {}, placement});
    stagesForPicture();
}

void TForm1::setResults(const results::Found& found)
{
    m_results = found;
    if (m_resultsWindow)
        m_resultsWindow->SetResults(m_results);
}

void TForm1::liveFinderChosen()
{
    m_liveFinderFrom = m_worker->FramesShown();
    resultsForPicture(m_pictureName, {});
}

void TForm1::pollLiveResults()
{
    const bool stages = pollLiveStages();
    if (!m_resultsWindow || !m_resultsWindow->isVisible()) {
        if (!stages)
            m_liveResults.stop();
        return;
    }
    if (!m_worker || m_worker->FramesShown() <= m_liveFinderFrom)
        return;
    const bool circles = m_worker->findCircles != 0;
    const bool squares = m_worker->findSquares != 0;
    if (!circles && !squares)
        return;
    const Command finder = circles ? Command::FindCircle : Command::FindSquare;
    results::Found found;
    {
        const CVision::Hold lock = m_engine->Lock();
        // A frame shown since the finder was chosen ran it: the engine's shapes are that frame's.
        found = results::AfterCommand(m_pictureName, finder, m_engine->LastDetections(), m_engine->LastPlacement());
    }
    if (found != m_results)
        setResults(found);
}

// ---------------------------------------------------------------- magnifier

void TForm1::createMagnifier()
{
    m_magnifier = new Magnifier(*m_engine, *ui->Image1, this);
    m_magnifier->setGeometry(672, 372, 188, 172);
    m_magnifier->show();
}
