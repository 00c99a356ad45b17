// Every picture button, clicked where the layout puts it, runs its own command: the window
// ends up exactly as a second engine does after that command.
#include "window_support.h"

#include "vision/Commands.h"

#include <QTest>

using namespace wintest;
using commands::Command;

namespace {

struct Case {
    const char* button;
    QPoint centre;  // middle of the button in the window
    Command command;
};

const Case kButtons[] = {
    {"BtnSmooth1", {785 + 37, 152 + 12}, Command::Smooth1},
    {"BtnSmooth2", {785 + 37, 183 + 12}, Command::Smooth2},
    {"BtnInvertColor", {785 + 37, 121 + 12}, Command::InvertColor},
    {"BtnEdge", {689 + 37, 121 + 12}, Command::Edge},
    {"BtnFindCircle", {785 + 37, 228 + 12}, Command::FindCircle},
    {"BtnFindSquare", {785 + 37, 259 + 12}, Command::FindSquare},
    {"BtnFindTriangle", {785 + 37, 290 + 12}, Command::FindTriangle},
    {"BtnFindLine", {689 + 37, 152 + 12}, Command::FindLine},
};

}  // namespace

using WindowCommands = WindowTest;

TEST_F(WindowCommands, EachButtonRunsItsOwnCommand)
{
    const std::string path = writePicture("scene.png", Scene());
    for (const Case& c : kButtons) {
        SCOPED_TRACE(c.button);
        // Both start from the same freshly loaded picture, with one command run before, so
        // that a button that ran a second command or none at all shows.
        ReferenceEngine ref;
        commands::LoadPicture(ref.engine, path);
        commands::Run(ref.engine, Command::Smooth1);
        loadThroughDialog(path);
        click("BtnSmooth1");
        const cv::Mat before = windowSurface();
        ASSERT_TRUE(Same(before, SurfaceMat(ref.engine.WindowBitmap())));

        QWidget* hit = form->childAt(c.centre);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->objectName().toStdString(), c.button);
        QTest::mouseClick(hit, Qt::LeftButton);
        const int found = commands::Run(ref.engine, c.command);

        EXPECT_FALSE(Same(windowSurface(), before)) << "the click changed nothing";
        EXPECT_TRUE(Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())));
        EXPECT_TRUE(Same(engine().GetDisplayImage(), ref.engine.GetDisplayImage()));
        EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), ref.engine.Region()));
        EXPECT_EQ(engine().ShownResultLines(), ref.engine.ShownResultLines());
        if (c.command == Command::FindCircle || c.command == Command::FindSquare ||
            c.command == Command::FindTriangle || c.command == Command::FindLine) {
            EXPECT_GT(found, 0) << "the scene holds a shape of every kind";
        }
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST_F(WindowCommands, ReloadButtonUndoesEveryCommandInTurn)
{
    const cv::Mat picture = Scene();
    loadThroughDialog(writePicture("scene.png", picture));
    for (const Case& c : kButtons) {
        SCOPED_TRACE(c.button);
        click(c.button);
        click("BtnReload");
        EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
    }
    EXPECT_EQ(dialogs.requests.size(), 1u);
}
