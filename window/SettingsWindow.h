#pragma once

#include "platform/Dialogs.h"
#include "vision/CommandWords.h"
#include "vision/Settings.h"

#include <QWidget>

#include <vector>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QSlider;
class QStackedWidget;

/**
 * The Settings window: every setting of the filters and finders, one group at a time (as
 * SettingTable() groups them), chosen in the list at its top. Each number has a slider and a
 * number box that move together (wide ranges on a logarithmic slider; the box takes any allowed
 * value), each choice a list, each switch a check box; each says in its tooltip what it does.
 * "Defaults" puts back the program's values; "Load..." and "Save..." read and write settings
 * files. Every change of value is announced with settingsChanged; the window does not touch the
 * engine itself. Small enough to stand beside the main window's picture area on a 1024 x 768
 * screen (PlaceBeside). Non-modal; UI thread only.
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

    /** Shows one group ("Binarise", "Find Square", ...); false when there is none of that name. */
    bool ShowGroup(const QString& group);
    /** The group shown. */
    QString ShownGroup() const;
    /** Shows the group of the settings a command works with most directly: "Find Square" for
     *  "Find Square", "Gaussian blur" for "Smooth 1", ...; Reload and "Invert Color" have none
     *  and change nothing. */
    void ShowGroupOf(commands::Command command);
    /** The group ShowGroupOf shows for a command, or empty. */
    static QString GroupOf(commands::Command command);

    /** Moves the window (its frame) beside the main window, or where the screen has no room for
     *  that, over the main window's side away from the picture area (see panelplacement). */
    void PlaceBeside(const QWidget& mainWindow, const QWidget& pictureArea);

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
    void addRows();
    void connectRows();
    void layOut();
    struct Row {
        const SettingInfo* info;
        QSlider* slider = nullptr;        // numbers
        QAbstractSpinBox* box = nullptr;  // numbers
        QComboBox* choice = nullptr;      // choices
        QCheckBox* check = nullptr;       // switches
        int page = 0;
    };
    void sliderMoved(Row& row, int position);
    void boxChanged(Row& row, double value);
    /** Takes an allowed value for the row's setting and announces it when it changed. */
    void take(Row& row, double value);
    /** Puts the row's controls at the setting's value without announcing anything. */
    void showValue(Row& row);
    /** Gives the keyboard to the first control of the page shown. */
    void focusPage();

    Settings m_settings;
    std::vector<Row> m_rows;
    QComboBox* m_groups = nullptr;
    QStackedWidget* m_pages = nullptr;
};
