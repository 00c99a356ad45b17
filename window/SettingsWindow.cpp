#include "window/SettingsWindow.h"

#include "window/ButtonRow.h"
#include "vision/SettingsFile.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The finders' groups fill the right-hand column, the filters' and the line finder's the left.
bool inRightColumn(const char* group)
{
    for (const char* g : {"Find Circle", "Find Square", "Find Triangle"})
        if (std::strcmp(group, g) == 0)
            return true;
    return false;
}

// The slider's positions are the allowed values, in order: position k is minimum + k * step.
int positions(const SettingInfo& info)
{
    return static_cast<int>(std::llround((info.maximum - info.minimum) / info.step));
}

int positionOf(const SettingInfo& info, double value)
{
    return static_cast<int>(std::llround((value - info.minimum) / info.step));
}

// The allowed value nearest to a value in the range: a typed 4 for an odd size becomes 5.
double nearestAllowed(const SettingInfo& info, double value)
{
    double allowed = info.defaultValue;
    const int k = std::clamp(positionOf(info, value), 0, positions(info));
    AllowedValue(info, info.minimum + k * info.step, allowed);
    return allowed;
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

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    addRows(*left, *right);
    left->addStretch(1);
    right->addStretch(1);

    for (Row& row : m_rows) {
        showValue(row);
        Row* r = &row;
        connect(row.slider, &QSlider::valueChanged, this, [this, r](int position) { sliderMoved(*r, position); });
        if (auto* real = qobject_cast<QDoubleSpinBox*>(row.box))
            connect(real, &QDoubleSpinBox::valueChanged, this, [this, r](double v) { boxChanged(*r, v); });
        else
            connect(static_cast<QSpinBox*>(row.box), &QSpinBox::valueChanged, this,
                    [this, r](int v) { boxChanged(*r, v); });
    }

    QHBoxLayout* buttons = MakeButtonRow<SettingsWindow>(this, {
        {"BtnDefaults", "Defaults", &SettingsWindow::BtnDefaultsClick},
        {"BtnLoadSettings", "Load...", &SettingsWindow::BtnLoadClick},
        {"BtnSaveSettings", "Save...", &SettingsWindow::BtnSaveClick},
    });

    // The groups scroll where the screen is too low for all of them; the buttons stay in view.
    auto* groups = new QWidget;
    groups->setLayout(columns);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(groups);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    const QSize wanted = groups->sizeHint() + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0) +
                         QSize(0, buttons->sizeHint().height()) +
                         QSize(layout->contentsMargins().left() + layout->contentsMargins().right(),
                               layout->contentsMargins().top() + layout->contentsMargins().bottom() + layout->spacing());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, wanted.width(), wanted.height());
    resize(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height() - 40));
    // The window opens ready to take a binarise threshold typed in.
    if (!m_rows.empty())
        m_rows.front().box->setFocus();
}

void SettingsWindow::addRows(QVBoxLayout& left, QVBoxLayout& right)
{
    const std::vector<SettingInfo>& table = SettingTable();
    m_rows.reserve(table.size());
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
    const char* group = nullptr;
    for (const SettingInfo& info : table) {
        if (!group || std::strcmp(group, info.group) != 0) {
            group = info.group;
            box = new QGroupBox(QString::fromUtf8(info.group), this);
            grid = new QGridLayout(box);
            grid->setColumnStretch(1, 1);
            (inRightColumn(info.group) ? right : left).addWidget(box);
        }
        const int line = grid->rowCount();
        auto* label = new QLabel(QString::fromUtf8(info.label), box);
        auto* slider = new QSlider(Qt::Horizontal, box);
        slider->setObjectName(QString::fromUtf8(info.name) + QStringLiteral("/slider"));
        slider->setRange(0, positions(info));
        slider->setMinimumWidth(140);
        QAbstractSpinBox* number = nullptr;
        if (info.type == SettingInfo::Type::Int) {
            auto* whole = new QSpinBox(box);
            whole->setRange(static_cast<int>(info.minimum), static_cast<int>(info.maximum));
            whole->setSingleStep(static_cast<int>(info.step));
            number = whole;
        } else {
            auto* real = new QDoubleSpinBox(box);
            real->setDecimals(info.decimals);
            real->setRange(info.minimum, info.maximum);
            real->setSingleStep(info.step);
            number = real;
        }
        // A typed value counts once it is complete (Enter, or leaving the box).
        number->setKeyboardTracking(false);
        number->setObjectName(QString::fromUtf8(info.name));
        number->setMinimumWidth(70);
        number->setAlignment(Qt::AlignRight);
        label->setBuddy(number);
        grid->addWidget(label, line, 0);
        grid->addWidget(slider, line, 1);
        grid->addWidget(number, line, 2);
        m_rows.push_back({&info, slider, number});
    }
}

void SettingsWindow::showValue(Row& row)
{
    const double value = ValueOf(m_settings, *row.info);
    const QSignalBlocker blockSlider(row.slider);
    const QSignalBlocker blockBox(row.box);
    row.slider->setValue(positionOf(*row.info, value));
    if (auto* real = qobject_cast<QDoubleSpinBox*>(row.box))
        real->setValue(value);
    else
        static_cast<QSpinBox*>(row.box)->setValue(static_cast<int>(value));
}

void SettingsWindow::sliderMoved(Row& row, int position)
{
    double value = 0.0;
    if (!AllowedValue(*row.info, row.info->minimum + position * row.info->step, value))
        return;
    if (value == ValueOf(m_settings, *row.info))
        return;
    SetValue(m_settings, *row.info, value);
    showValue(row);
    emit settingsChanged(m_settings);
}

void SettingsWindow::boxChanged(Row& row, double value)
{
    const double allowed = nearestAllowed(*row.info, value);
    const bool changed = allowed != ValueOf(m_settings, *row.info);
    SetValue(m_settings, *row.info, allowed);
    // A value off the grid shows as the one taken.
    showValue(row);
    if (changed)
        emit settingsChanged(m_settings);
}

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
    box->selectAll();
    return true;
}

void SettingsWindow::BtnDefaultsClick()
{
    SetSettings(Settings());
}

void SettingsWindow::BtnLoadClick()
{
    if (!LoadDialog.Execute() || LoadDialog.FileName.isEmpty())
        return;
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
    SaveDialog.FileName.clear();
    if (!SaveDialog.Execute() || SaveDialog.FileName.isEmpty())
        return;
    std::string reason;
    if (!settingsfile::Write(SaveDialog.FileName.toStdString(), m_settings, reason))
        platform::ShowMessage(QStringLiteral("Error - SaveSettings()\n") + QString::fromStdString(reason));
}
