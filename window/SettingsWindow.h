#pragma once

#include "platform/Dialogs.h"
#include "vision/Settings.h"

#include <QWidget>

#include <vector>

class QAbstractSpinBox;
class QSlider;
class QVBoxLayout;

/**
 * The Settings window: every setting of the filters and finders, grouped as SettingTable()
 * groups them, each with a slider and a number box that move together over the values the
 * setting allows. "Defaults" puts back the program's values; "Load..." and "Save..." read
 * and write settings files. Every change of value is announced with settingsChanged; the
 * window does not touch the engine itself. Non-modal; UI thread only.
 */
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    const Settings& CurrentSettings() const { return m_settings; }
    /** Shows these settings (allowed ones: CheckSettings); announces them when they differ
     *  from the ones shown. */
    void SetSettings(const Settings& settings);
    /** Scrolls to a setting's row (its settings-file name) and puts the focus in its number box,
     *  its value selected, ready to be typed over. False when there is no such setting. */
    bool ShowSetting(const QString& name);

    platform::FileDialog LoadDialog{platform::FileDialogRequest::Mode::Open};
    platform::FileDialog SaveDialog{platform::FileDialogRequest::Mode::Save};

signals:
    void settingsChanged(const Settings& settings);

public slots:
    void BtnDefaultsClick();
    /** Reads a settings file chosen in LoadDialog; a file that is refused changes nothing and
     *  a message box says why. */
    void BtnLoadClick();
    /** Writes the settings shown to a file chosen in SaveDialog, replacing it whole or not at
     *  all; a message box says why when it could not be written. */
    void BtnSaveClick();

private:
    struct Row {
        const SettingInfo* info;
        QSlider* slider;
        QAbstractSpinBox* box;
    };
    /** A row (label, slider, number box) for every setting, in a box for each group of the
     *  table, in its order; the boxes go into the left or the right column. */
    void addRows(QVBoxLayout& left, QVBoxLayout& right);
    void sliderMoved(Row& row, int position);
    void boxChanged(Row& row, double value);
    /** Puts the row's controls at the setting's value without announcing anything. */
    void showValue(Row& row);

    Settings m_settings;
    std::vector<Row> m_rows;
};
