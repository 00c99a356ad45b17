#pragma once

#include "vision/Recipe.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QListWidget;

/**
 * The Recipe window: what the main window has recorded since the last load or grab, one line a
 * step (the size range, each setting that differs from its default, each command in order),
 * with the buttons that save it, open one, copy it as a batch command line and undo its last
 * command. The window shows what it is given and says which button was clicked: the main
 * window keeps the recipe and does the work. Non-modal; UI thread only.
 */
class RecipeWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecipeWindow(QWidget* parent = nullptr);

    /** Shows the recipe, and the note below it (none when empty). */
    void SetRecipe(const recipe::Recipe& recipe, const QString& note);
    /** The lines shown, in order. */
    std::vector<std::string> Lines() const;

signals:
    void saveClicked();
    void openClicked();
    void copyClicked();
    void undoClicked();

private:
    void emitSave() { emit saveClicked(); }
    void emitOpen() { emit openClicked(); }
    void emitCopy() { emit copyClicked(); }
    void emitUndo() { emit undoClicked(); }

    QListWidget* m_list;
    QLabel* m_note;
};
