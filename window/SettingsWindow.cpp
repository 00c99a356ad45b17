/*
 * Builds pages of controls from SettingTable() and keeps the edited values in m_settings. An edit
 * goes from its control to take, which checks and stores the value, shows it again with signals
 * blocked and emits settingsChanged if it differs from before. Whole sets, such as the defaults or
 * a loaded file, come in through SetSettings, which emits at most once. The rows are all built
 * before connectRows stores pointers to them, so m_rows must keep its size from then on.
 */
#include "window/SettingsWindow.h"

#include "vision/SettingsFile.h"
#include "window/ButtonRow.h"
#include "window/PanelPlacement.h"
#include "window/SliderScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

using commands::Command;

namespace {

// What a setting's controls say when the pointer rests on them: what it does, what raising it
// does, and which values it takes.
QString tooltipOf(const SettingInfo& info)
{
    QString values;
    switch (info.type) {
    case SettingInfo::Type::Choice:
        values = QStringLiteral("One of ") + QString::fromStdString(ChoiceList(info)) + QStringLiteral(".");
        break;
    case SettingInfo::Type::Switch:
        values = QStringLiteral("On or off.");
        break;
    case SettingInfo::Type::Int:
    case SettingInfo::Type::Real: {
        // A whole number with a step of 2 is described as odd, which holds only while such a range
        // starts at an odd minimum.
        const bool odd = info.step == 2.0 && info.type == SettingInfo::Type::Int;
        values = QStringLiteral("From %1 to %2%3.")
                     .arg(QString::fromStdString(FormatValue(info, info.minimum)),
                          QString::fromStdString(FormatValue(info, info.maximum)),
                          odd ? QStringLiteral(", odd") : QString());
        if (info.logarithmic)
            values += QStringLiteral(" The slider moves on a logarithmic scale; the box takes any value.");
        break;
    }
    }
    // Rich text, so that the tooltip wraps.
    return QStringLiteral("<p><b>%1</b> (%2)<br>%3 %4</p>")
        .arg(QString::fromUtf8(info.label).toHtmlEscaped(), QString::fromUtf8(info.name).toHtmlEscaped(),
             QString::fromUtf8(info.help).toHtmlEscaped(), values.toHtmlEscaped());
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    LoadDialog.Filter = QStringLiteral("Settings file|*.json");
    LoadDialog.DefaultExt = QStringLiteral(".json");
    LoadDialog.Title = QStringLiteral("Load Settings");
    SaveDialog.Filter = QStringLiteral("Settings file|*.json");
    SaveDialog.DefaultExt = QStringLiteral(".json");
    SaveDialog.Title = QStringLiteral("Save Settings to");

    m_groups = new QComboBox(this);
    m_groups->setObjectName(QStringLiteral("SettingsGroup"));
    m_groups->setToolTip(QStringLiteral("The group of settings shown: a filter or finder, or loading"));
    m_pages = new QStackedWidget(this);

    // The order counts: connectRows needs the finished rows, layOut measures the filled pages, and
    // focusPage picks a control from them.
    addRows();
    connectRows();
    layOut();
    focusPage();
}

// A page for each group of the settings table, and on it a row for each setting: a check box for
// a switch, a list for a choice, a slider and a number box for a number.
void SettingsWindow::addRows()
{
    const std::vector<SettingInfo>& table = SettingTable();
    m_rows.reserve(table.size());
    QGridLayout* grid = nullptr;
    const char* group = nullptr;
    for (const SettingInfo& info : table) {
        // A new page starts whenever the group differs from the entry before, so the settings of a
        // group must stand together in the table. Split up, they would get two pages of the same
        // name, and ShowGroup would find just the first. The text is compared because equal names
        // may have different addresses.
        if (!group || std::strcmp(group, info.group) != 0) {
            if (grid)
                grid->setRowStretch(grid->rowCount(), 1);
            group = info.group;
            auto* page = new QWidget;
            page->setObjectName(QString::fromUtf8(info.group));
            grid = new QGridLayout(page);
            grid->setColumnStretch(0, 1);
            grid->setContentsMargins(0, 4, 0, 0);
            // Page and list entry are added together, so a group's index in the list is also its
            // page's index in the stack; connectRows turns pages by that.
            m_pages->addWidget(page);
            m_groups->addItem(QString::fromUtf8(info.group));
        }
        QWidget* page = m_pages->widget(m_pages->count() - 1);
        // The row keeps the address of its table entry, so the table must outlive the window.
        Row row{&info};
        row.page = m_pages->count() - 1;
        const QString tip = tooltipOf(info);
        // The first line not yet used. An empty grid already counts one row, so the first setting
        // starts at 1; if it is a number it fills 1 and 2, and the next starts at 3.
        const int line = grid->rowCount();
        if (info.type == SettingInfo::Type::Switch) {
            row.check = new QCheckBox(QString::fromUtf8(info.label), page);
            row.check->setObjectName(QString::fromUtf8(info.name));
            row.check->setToolTip(tip);
            grid->addWidget(row.check, line, 0, 1, 2);
            m_rows.push_back(row);
            continue;
        }
        // The label on a line of its own, the controls under it: the window stays narrow.
        auto* label = new QLabel(QString::fromUtf8(info.label), page);
        label->setToolTip(tip);
        grid->addWidget(label, line, 0, 1, 2);
        if (info.type == SettingInfo::Type::Choice) {
            row.choice = new QComboBox(page);
            row.choice->setObjectName(QString::fromUtf8(info.name));
            // For a choice the maximum is the last valid index: 2 gives three entries. The index
            // in the list is the setting's value, so the order must not change here.
            for (int k = 0; k <= static_cast<int>(info.maximum); ++k)
                row.choice->addItem(QString::fromUtf8(info.choices[k]));
            row.choice->setToolTip(tip);
            label->setBuddy(row.choice);
            grid->addWidget(row.choice, line + 1, 0, 1, 2, Qt::AlignLeft);
            m_rows.push_back(row);
            continue;
        }
        row.slider = new QSlider(Qt::Horizontal, page);
        // The suffix keeps the slider's name apart from the box's, which is the bare setting name
        // that ShowSetting looks for.
        row.slider->setObjectName(QString::fromUtf8(info.name) + QStringLiteral("/slider"));
        // The slider counts positions from 0, not values; sliderscale converts both ways, which is
        // what allows a logarithmic scale.
        row.slider->setRange(0, sliderscale::Positions(info));
        row.slider->setMinimumWidth(120);
        row.slider->setToolTip(tip);
        if (info.type == SettingInfo::Type::Int) {
            auto* whole = new QSpinBox(page);
            whole->setRange(static_cast<int>(info.minimum), static_cast<int>(info.maximum));
            whole->setSingleStep(static_cast<int>(info.step));
            row.box = whole;
        } else {
            auto* real = new QDoubleSpinBox(page);
            // Decimals come before the range because setRange rounds its limits to the decimals in
            // force, two by default.
            real->setDecimals(info.decimals);
            real->setRange(info.minimum, info.maximum);
            real->setSingleStep(info.step);
            row.box = real;
        }
        // A typed value counts once it is complete (Enter, or leaving the box).
        row.box->setKeyboardTracking(false);
        row.box->setObjectName(QString::fromUtf8(info.name));
        row.box->setMinimumWidth(70);
        row.box->setAlignment(Qt::AlignRight);
        row.box->setToolTip(tip);
        label->setBuddy(row.box);
        grid->addWidget(row.slider, line + 1, 0);
        grid->addWidget(row.box, line + 1, 1);
        m_rows.push_back(row);
    }
    if (grid)
        grid->setRowStretch(grid->rowCount(), 1);
}

// Every control of a row changes its setting; the group list turns the pages.
void SettingsWindow::connectRows()
{
    for (Row& row : m_rows) {
        showValue(row);
        // The lambdas keep this pointer for the window's life. Adding to m_rows later could move
        // the rows and leave the pointers dangling.
        Row* r = &row;
        if (row.check) {
            connect(row.check, &QCheckBox::toggled, this, [this, r](bool on) { take(*r, on ? 1.0 : 0.0); });
            continue;
        }
        if (row.choice) {
            connect(row.choice, &QComboBox::currentIndexChanged, this, [this, r](int k) { take(*r, k); });
            continue;
        }
        connect(row.slider, &QSlider::valueChanged, this, [this, r](int position) { sliderMoved(*r, position); });
        if (auto* real = qobject_cast<QDoubleSpinBox*>(row.box))
            connect(real, &QDoubleSpinBox::valueChanged, this, [this, r](double v) { boxChanged(*r, v); });
        else
            connect(static_cast<QSpinBox*>(row.box), &QSpinBox::valueChanged, this,
                    [this, r](int v) { boxChanged(*r, v); });
    }
    // Connected only after the list is filled, since adding the first entry changes the current
    // index from -1 to 0 and would fire this too early.
    connect(m_groups, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_pages->setCurrentIndex(index);
        focusPage();
    });
}

// The group list above the page, the buttons below, and a size that fits the screen.
void SettingsWindow::layOut()
{
    QHBoxLayout* buttons =
        MakeButtonRow<SettingsWindow>(this, {
                                                {"BtnDefaults", "Defaults", &SettingsWindow::BtnDefaultsClick},
                                                {"BtnLoadSettings", "Load...", &SettingsWindow::BtnLoadClick},
                                                {"BtnSaveSettings", "Save...", &SettingsWindow::BtnSaveClick},
                                            });

    auto* chooser = new QHBoxLayout;
    auto* chooserLabel = new QLabel(QStringLiteral("&Group"), this);
    chooserLabel->setBuddy(m_groups);
    chooser->addWidget(chooserLabel);
    chooser->addWidget(m_groups, 1);

    // The group scrolls where the screen is too low for it; the list and buttons stay in view.
    auto* scroll = new QScrollArea(this);
    // The scroll area becomes the parent of the pages, which is why ShowSetting can reach it by
    // climbing from a box.
    scroll->setWidget(m_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(chooser);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    const QMargins m = layout->contentsMargins();
    // The stack's size hint covers its largest page, so turning pages needs no resize. Room for
    // the vertical scroll bar is added to the width, because the horizontal one is off and could
    // not reveal what it covers. Two spacings separate the three parts.
    const QSize wanted(std::max(m_pages->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width(),
                                buttons->sizeHint().width()) +
                           m.left() + m.right(),
                       chooser->sizeHint().height() + m_pages->sizeHint().height() + buttons->sizeHint().height() +
                           2 * layout->spacing() + m.top() + m.bottom());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    // The height stays 40 pixels below the available one: 900 wanted with 800 available gives 760.
    resize(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height() - 40));
}

// These texts must match the table's group names letter for letter, as ShowGroup searches for them
// with an exact, case-sensitive comparison. The switch has no default label, so a compiler can
// warn about a command that was added but not handled.
QString SettingsWindow::GroupOf(Command command)
{
    switch (command) {
    case Command::Smooth1:
        return QStringLiteral("Gaussian blur");
    case Command::Smooth2:
        return QStringLiteral("Bilateral filter");
    case Command::Edge:
        return QStringLiteral("Egde");
    case Command::FindCircle:
        return QStringLiteral("Find Circle");
    case Command::FindSquare:
        return QStringLiteral("Find Square");
    case Command::FindTriangle:
        return QStringLiteral("Find Triangle");
    case Command::FindLine:
        return QStringLiteral("Find Line");
    // No group belongs to these two; the empty result makes ShowGroupOf leave the current page
    // alone.
    case Command::Reload:
    case Command::InvertColor:
        break;
    }
    return {};
}

bool SettingsWindow::ShowGroup(const QString& group)
{
    const int index = m_groups->findText(group);
    if (index < 0)
        return false;
    // The index change turns the page and moves the focus through the connected lambda. If the
    // group is already chosen, no signal comes and the focus stays where it is.
    m_groups->setCurrentIndex(index);
    return true;
}

QString SettingsWindow::ShownGroup() const
{
    return m_groups->currentText();
}

void SettingsWindow::ShowGroupOf(Command command)
{
    const QString group = GroupOf(command);
    if (!group.isEmpty())
        ShowGroup(group);
}

void SettingsWindow::focusPage()
{
    for (const Row& row : m_rows)
        if (row.page == m_pages->currentIndex()) {
            // A row has exactly one of box, choice and check; a slider comes with a box, and the
            // box gets the focus.
            QWidget* first = row.box      ? static_cast<QWidget*>(row.box)
                             : row.choice ? static_cast<QWidget*>(row.choice)
                                          : static_cast<QWidget*>(row.check);
            first->setFocus();
            return;
        }
}

void SettingsWindow::PlaceBeside(const QWidget& mainWindow, const QWidget& pictureArea)
{
    const QScreen* screen = mainWindow.screen();
    if (!screen)
        return;
    // This window's frame is taken to be as wide as the main window's, which is on show.
    const QRect mainFrame = mainWindow.frameGeometry();
    // geometry() leaves out the frame and frameGeometry() includes it: 816 by 639 outside and 800
    // by 600 inside give an extra of 16 by 39.
    const QRect mainInner = mainWindow.geometry();
    const QSize frameExtra(mainFrame.width() - mainInner.width(), mainFrame.height() - mainInner.height());
    const QRect picture(pictureArea.mapToGlobal(QPoint(0, 0)), pictureArea.size());
    const QRect place = panelplacement::Place(screen->availableGeometry(), mainFrame, picture, size() + frameExtra);
    // Place works with frame sizes, but resize sets the inner size, so the extra comes off again.
    // move takes the frame's corner and needs no correction.
    resize(place.size() - frameExtra);
    move(place.topLeft());
}

// Signals are blocked while a control is set, or the change would come back through take. For a
// number it could even alter the setting: the slider rounds to a position, and sliderMoved would
// turn that position into a slightly different value.
void SettingsWindow::showValue(Row& row)
{
    const double value = ValueOf(m_settings, *row.info);
    if (row.check) {
        const QSignalBlocker block(row.check);
        row.check->setChecked(value != 0.0);
        return;
    }
    if (row.choice) {
        const QSignalBlocker block(row.choice);
        row.choice->setCurrentIndex(static_cast<int>(value));
        return;
    }
    const QSignalBlocker blockSlider(row.slider);
    const QSignalBlocker blockBox(row.box);
    row.slider->setValue(sliderscale::PositionOf(*row.info, value));
    if (auto* real = qobject_cast<QDoubleSpinBox*>(row.box))
        real->setValue(value);
    else
        static_cast<QSpinBox*>(row.box)->setValue(static_cast<int>(value));
}

// The path for edits from check boxes, lists, sliders and boxes. A value that AllowedValue refuses
// leaves the settings as they are and emits nothing.
void SettingsWindow::take(Row& row, double value)
{
    double allowed = 0.0;
    if (!AllowedValue(*row.info, value, allowed))
        return;
    // Compared before SetValue overwrites the old value; afterwards the two would always look
    // equal.
    const bool changed = allowed != ValueOf(m_settings, *row.info);
    SetValue(m_settings, *row.info, allowed);
    // A value off the grid shows as the one taken.
    showValue(row);
    // Emitted last, when the settings and the row's controls agree, so a listener that reads the
    // window finds the new state. An edit that ends at the present value emits nothing.
    if (changed)
        emit settingsChanged(m_settings);
}

void SettingsWindow::sliderMoved(Row& row, int position)
{
    take(row, sliderscale::ValueAt(*row.info, position));
}

// Typed numbers are moved to an allowed value first, without passing through slider positions, so
// the box can reach values that lie between two of them.
void SettingsWindow::boxChanged(Row& row, double value)
{
    take(row, sliderscale::NearestAllowed(*row.info, value));
}

// All or nothing: a set that fails the check changes no setting. The rows are refreshed with their
// signals blocked, so ten changed settings still give a single settingsChanged.
void SettingsWindow::SetSettings(const Settings& settings)
{
    if (!CheckSettings(settings))
        return;
    const bool changed = settings != m_settings;
    m_settings = settings;
    for (Row& row : m_rows)
        showValue(row);
    if (changed)
        emit settingsChanged(m_settings);
}

// Finds number boxes only; the name of a switch or a choice gives false. The page isn't turned
// here, so the setting's group must be on show already for the box to be seen.
bool SettingsWindow::ShowSetting(const QString& name)
{
    auto* box = findChild<QAbstractSpinBox*>(name);
    if (!box)
        return false;
    for (QWidget* w = box->parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(box);
            break;
        }
    box->setFocus(Qt::OtherFocusReason);
    // With the text selected, typing replaces the old number.
    box->selectAll();
    return true;
}

void SettingsWindow::BtnDefaultsClick()
{
    // Goes through SetSettings, so nothing is emitted when the defaults are already in force.
    SetSettings(Settings());
}

void SettingsWindow::BtnLoadClick()
{
    if (!LoadDialog.Execute() || LoadDialog.FileName.isEmpty())
        return;
    // Read into a separate object, so a file that fails halfway leaves the current settings
    // untouched.
    Settings loaded;
    std::string error;
    if (!settingsfile::Read(LoadDialog.FileName.toStdString(), loaded, error)) {
        platform::ShowMessage(QStringLiteral("Error - LoadSettings()\n") + QString::fromStdString(error));
        return;
    }
    SetSettings(loaded);
}

void SettingsWindow::BtnSaveClick()
{
    // Drops the name left by an earlier save before the dialog runs.
    SaveDialog.FileName.clear();
    if (!SaveDialog.Execute() || SaveDialog.FileName.isEmpty())
        return;
    std::string reason;
    if (!settingsfile::Write(SaveDialog.FileName.toStdString(), m_settings, reason))
        platform::ShowMessage(QStringLiteral("Error - SaveSettings()\n") + QString::fromStdString(reason));
}
