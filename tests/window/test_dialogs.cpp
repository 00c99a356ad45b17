// The real dialogs the window program shows: Qt's file dialog and message box, answered by
// typing into them as a user does.
#include "paths.h"
#include "platform/widgets/QtDialogs.h"
#include "window/OpenWith.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

/**
 * Runs `act` on the modal dialog of type D as soon as it is shown. A dialog still open after
 * a few seconds (a prompt nobody expected, say) is rejected, so that a test fails instead of
 * hanging.
 */
template <class D>
class WhenShown {
public:
    // Must be constructed before the call that opens the dialog: chooseFile and showMessage give
    // control back only once the dialog is closed, so the act has to run from a timer inside the
    // dialog's own event loop.
    explicit WhenShown(std::function<void(D*)> act) : m_act(std::move(act))
    {
        // The lambda holds `this`, but the connection ends with m_poll, which is a member, so it
        // cannot fire on a destroyed object.
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // The cast gives null while no modal widget is up and also for a modal widget of
            // another type; polling then simply goes on.
            if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
                // Stopped before the act runs, because acts process events themselves (TypeName
                // waits for the window, for instance) and another tick would start the act a
                // second time on the same dialog.
                m_poll.stop();
                m_seen = true;
                m_act(d);
            }
        });
        m_poll.start(10);
        m_watchdog.setSingleShot(true);
        // Looks at whatever modal widget is active, not just a D, so that an unexpected prompt on
        // top of the awaited dialog is reported as well.
        QObject::connect(&m_watchdog, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "a dialog stayed open: " << w->metaObject()->className() << " \""
                              << w->windowTitle().toStdString() << "\"";
                // Found only when the stuck widget is a file dialog; the text shows how far the
                // typing got.
                if (auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    ADD_FAILURE() << "name field: " << edit->text().toStdString();
                // A disabled or non-default button explains why Enter did not close the dialog.
                for (auto* b : w->findChildren<QPushButton*>())
                    ADD_FAILURE() << b->text().toStdString() << " enabled " << b->isEnabled() << " default "
                                  << b->isDefault();
                // Rejecting ends the dialog's event loop, which lets the blocked call in the test
                // return.
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->reject();
            }
        });
        // Counted from construction and not stopped when the act begins, so the five seconds cover
        // the wait for the dialog and the act itself. If no modal widget is up by then, nothing
        // happens.
        m_watchdog.start(5000);
    }
    // True once a D has come up, even if the act then failed. An ASSERT inside an act leaves only
    // that lambda, so tests check this separately from the result.
    bool seen() const { return m_seen; }

private:
    std::function<void(D*)> m_act;
    QTimer m_poll;
    QTimer m_watchdog;
    bool m_seen = false;
};

// Types a name into the file dialog's name field and presses Enter. The field has the focus,
// as it has when the dialog opens in front of a user (the dialog clears its list selection as
// the name is typed only then).
void TypeName(QFileDialog* d, const QString& name)
{
    // Qt's own file dialog gives its name field this object name; the field is reached through it
    // because QFileDialog has no accessor for it.
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    d->activateWindow();
    // On failure this returns from TypeName alone; the dialog stays open until the watchdog
    // rejects it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    edit->setFocus(Qt::OtherFocusReason);
    // The field may already hold the request's file name, such as before.png, and the typed keys
    // would be mixed with it.
    edit->clear();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("dialogs");
        ASSERT_FALSE(dir.empty());
        window.resize(300, 200);
        window.show();
    }
    void TearDown() override { fs::remove_all(dir); }

    // The filter is a row of label|pattern pairs, so "PNG Format|*.png" is expected in the dialog
    // as "PNG Format (*.png)". The default extension carries its dot here.
    platform::FileDialogRequest saveRequest() const
    {
        platform::FileDialogRequest r;
        r.mode = platform::FileDialogRequest::Mode::Save;
        r.title = QStringLiteral("Save Image to");
        r.filter = QStringLiteral("PNG Format|*.png|BMP Format|*.bmp");
        r.defaultExt = QStringLiteral(".png");
        return r;
    }

    std::string dir;
    // Declared before provider, which takes its address, and therefore destroyed after it.
    QWidget window;
    platform::QtDialogProvider provider{&window};
};

}  // namespace

TEST_F(RealDialogs, SaveDialogOffersPngAndBmpAndAddsTheDefaultExtension)
{
    const QString folder = QString::fromStdString(dir);
    WhenShown<QFileDialog> answer([&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Save Image to"));
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->nameFilters(),
                  QStringList({QStringLiteral("PNG Format (*.png)"), QStringLiteral("BMP Format (*.bmp)")}));
        // The request's ".png" reaches Qt without the dot.
        EXPECT_EQ(d->defaultSuffix(), QStringLiteral("png"));
        EXPECT_TRUE(d->isModal());
        // Typed without an extension, so the ".png" in the result below can only come from the
        // default suffix.
        TypeName(d, folder + QStringLiteral("/shot"));
    });
    const QString chosen = provider.chooseFile(saveRequest());
    EXPECT_TRUE(answer.seen());
    EXPECT_EQ(chosen, folder + QStringLiteral("/shot.png"));
}

// A question about overwriting would be a second modal widget that nobody answers, and the
// watchdog would turn it into a failure. The name also keeps its .bmp although the request's
// default is .png.
TEST_F(RealDialogs, SaveDialogReplacesAnExistingFileWithoutAsking)
{
    const std::string existing = dir + "/old.bmp";
    std::ofstream(existing) << "x";
    WhenShown<QFileDialog> answer([&](QFileDialog* d) { TypeName(d, QString::fromStdString(existing)); });
    EXPECT_EQ(provider.chooseFile(saveRequest()).toStdString(), existing);
}

TEST_F(RealDialogs, OpenDialogOffersThreeFormatsAndStartsOnTheLastChoice)
{
    const std::string previous = dir + "/before.png";
    const std::string next = dir + "/next.jpg";
    std::ofstream(previous) << "x";
    std::ofstream(next) << "x";
    platform::FileDialogRequest r;
    r.mode = platform::FileDialogRequest::Mode::Open;
    r.filter = QStringLiteral("BMP file|*.bmp|JPG file|*.jpg|PNG file|*.png");
    r.defaultExt = QStringLiteral("*.bmp");
    // One full path sets two things: the folder the dialog opens in and the name in its field,
    // here dir and "before.png".
    r.fileName = QString::fromStdString(previous);
    WhenShown<QFileDialog> answer([&](QFileDialog* d) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(d->nameFilters(), QStringList({QStringLiteral("BMP file (*.bmp)"), QStringLiteral("JPG file (*.jpg)"),
                                                 QStringLiteral("PNG file (*.png)")}));
        EXPECT_EQ(fs::path(d->directory().absolutePath().toStdString()), fs::path(dir));
        const auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("before.png"));
        TypeName(d, QString::fromStdString(next));
    });
    EXPECT_EQ(provider.chooseFile(r).toStdString(), next);
}

// The folder-run window's dialogs: a folder, and several files at once.
TEST_F(RealDialogs, FolderAndSeveralFilesDialogsGiveWhatWasChosen)
{
    fs::create_directories(dir + "/pictures");
    for (const char* name : {"/a.png", "/b.png"})
        std::ofstream(dir + name) << "x";
    struct Case {
        platform::FileDialogRequest::Mode mode;
        QFileDialog::FileMode fileMode;
        QString typed;
        QStringList chosen;
    } const cases[] = {
        {platform::FileDialogRequest::Mode::Folder,
         QFileDialog::Directory,
         QString::fromStdString(dir + "/pictures"),
         {QString::fromStdString(dir + "/pictures")}},
        {platform::FileDialogRequest::Mode::OpenMany,
         QFileDialog::ExistingFiles,
         QStringLiteral("\"a.png\" \"b.png\""),
         {QString::fromStdString(dir + "/a.png"), QString::fromStdString(dir + "/b.png")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        platform::FileDialogRequest r;
        r.mode = c.mode;
        // Folder mode is given the starting folder itself, the other mode a file inside it; either
        // way the dialog must open on dir. The quoted names typed for several files are relative
        // to that folder.
        r.fileName = QString::fromStdString(c.mode == platform::FileDialogRequest::Mode::Folder ? dir : dir + "/a.png");
        // Made anew on each pass, so its timers are gone before the next dialog opens.
        WhenShown<QFileDialog> answer([&](QFileDialog* d) {
            EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
            EXPECT_EQ(d->fileMode(), c.fileMode);
            EXPECT_EQ(fs::path(d->directory().absolutePath().toStdString()), fs::path(dir));
            TypeName(d, c.typed);
        });
        QStringList chosen = provider.chooseFiles(r);
        // The order in which the dialog returns the files is not part of the check.
        chosen.sort();
        EXPECT_TRUE(answer.seen());
        EXPECT_EQ(chosen, c.chosen);
    }
}

// The window's open dialog: every picture type under the first filter, extensions matched in
// any case, under that filter and under each format's own.
TEST_F(RealDialogs, OpenDialogShowsPicturesOfEveryTypeWhateverTheCaseOfTheirExtension)
{
    // Six pictures and three names that must stay hidden; the last, "png", has no dot and so does
    // not match *.png.
    for (const char* name : {"a.JPG", "b.jpeg", "c.Png", "d.BMP", "e.tiff", "f.pgm", "notes.txt", "clip.avi", "png"})
        std::ofstream(dir + "/" + name) << "x";
    platform::FileDialogRequest r;
    r.mode = platform::FileDialogRequest::Mode::Open;
    r.filter = QString::fromStdString(openwith::OpenDialogFilter());
    r.fileName = QString::fromStdString(dir + "/a.JPG");
    // The names the dialog lists in its folder under the filter chosen, once they are the
    // expected ones (the folder is read in the background) or after a few seconds.
    const auto listed = [&](QFileDialog* d, const QStringList& expected) {
        // The dialog's own model is read, so the rows are those left after its name filter.
        auto* model = d->findChild<QFileSystemModel*>();
        QStringList names;
        if (!model)
            return names;
        const auto read = [&] {
            // The wait below calls this repeatedly, so each reading starts from an empty list.
            names.clear();
            const QModelIndex folder = model->index(QString::fromStdString(dir));
            for (int i = 0; i < model->rowCount(folder); ++i)
                names << model->index(i, 0, folder).data().toString();
            names.sort();
            return names == expected;
        };
        // After a timeout the folder is read once more, so that a failing comparison prints the
        // latest names.
        if (!QTest::qWaitFor(read, 5000))
            read();
        return names;
    };
    WhenShown<QFileDialog> answer([&](QFileDialog* d) {
        const QStringList filters = d->nameFilters();
        // Guards the indexing of filters[0] and filters[3] below.
        ASSERT_EQ(filters.size(), 4);
        EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Pictures (*.bmp "))) << filters[0].toStdString();
        EXPECT_EQ(filters.mid(1), QStringList({QStringLiteral("BMP file (*.bmp)"), QStringLiteral("JPG file (*.jpg)"),
                                               QStringLiteral("PNG file (*.png)")}));
        EXPECT_EQ(d->selectedNameFilter(), filters[0]);
        const QStringList pictures = {QStringLiteral("a.JPG"), QStringLiteral("b.jpeg"), QStringLiteral("c.Png"),
                                      QStringLiteral("d.BMP"), QStringLiteral("e.tiff"), QStringLiteral("f.pgm")};
        EXPECT_EQ(listed(d, pictures), pictures);
        // Index 3 is the PNG filter: of the nine files only c.Png is left, matched despite its
        // capital letter.
        d->selectNameFilter(filters[3]);
        EXPECT_EQ(listed(d, {QStringLiteral("c.Png")}), QStringList({QStringLiteral("c.Png")}));
        TypeName(d, QString::fromStdString(dir + "/c.Png"));
    });
    EXPECT_EQ(provider.chooseFile(r).toStdString(), dir + "/c.Png");
    EXPECT_TRUE(answer.seen());
}

TEST_F(RealDialogs, EscapeCancelsTheDialog)
{
    WhenShown<QFileDialog> answer([](QFileDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_TRUE(provider.chooseFile(saveRequest()).isEmpty());
    // An empty result alone would not prove that a dialog was shown and cancelled.
    EXPECT_TRUE(answer.seen());
}

TEST_F(RealDialogs, MessageBoxShowsTheTextWithOneOkButton)
{
    const QString text = QStringLiteral("Error - SaveImage()\nNo such file or directory");
    WhenShown<QMessageBox> answer([&](QMessageBox* box) {
        EXPECT_EQ(box->text(), text);
        EXPECT_TRUE(box->isModal());
        const auto buttons = box->buttons();
        // Has to hold before buttons[0] is read.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(box->standardButton(buttons[0]), QMessageBox::Ok);
        // Presses the default button, which closes the box and lets showMessage return.
        QTest::keyClick(box, Qt::Key_Return);
    });
    provider.showMessage(text);
    EXPECT_TRUE(answer.seen());
}

// A window manager draws the box's title in a bold face beside the window's icon and three or
// four buttons: the box is wide enough for all of it, whatever its text.
TEST_F(RealDialogs, MessageBoxIsWideEnoughForItsWholeTitle)
{
    // The application name is shared by the whole test program, so it is kept here and put back at
    // the end. The checks between are EXPECTs, which do not leave the test early and skip that.
    const QString name = QApplication::applicationName();
    QApplication::setApplicationName(QStringLiteral("shapebench"));
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"one short line", QStringLiteral("Error - Need Cam start.")},
        {"two lines", QStringLiteral("Error - StartCamera()\nno camera at index 0")},
        {"a long line", QStringLiteral("Error - LoadImage() file not found\nthe picture is too large: 40000 x 30000 "
                                       "pixels would take 1.1 GiB to decode")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhenShown<QMessageBox> answer([&](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("shapebench"));
            QFont bold = box->font();
            bold.setBold(true);
            const int controls = 4 * 24;  // an icon and three buttons of a title bar, margins aside
            // The controls take 96 px, so a title 90 px wide in bold needs a box of at least 186
            // px. The bold font is measured because it is wider than the box's normal one.
            EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + controls);
            EXPECT_EQ(box->text(), c.text);
            QTest::keyClick(box, Qt::Key_Return);
        });
        provider.showMessage(c.text);
        EXPECT_TRUE(answer.seen());
    }
    QApplication::setApplicationName(name);
}
