/*
 * Shows a recipe as lines of text and turns button clicks and two shortcuts into signals, keeping
 * no recipe of its own. SetRecipe replaces the list and the note together, and Lines reads the
 * text back from the list. A shortcut calls the same emit function as its button, so a listener
 * can't tell them apart.
 */
#include "window/RecipeWindow.h"

#include "window/ButtonRow.h"

#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QShortcut>
#include <QVBoxLayout>

RecipeWindow::RecipeWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("RecipeWindow"));
    setWindowTitle(QStringLiteral("Recipe"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ListRecipe"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("LabelRecipeNote"));
    m_note->setWordWrap(true);
    // Hidden until SetRecipe brings a note, so that an empty label takes no room in the layout.
    m_note->hide();
    QHBoxLayout* buttons =
        MakeButtonRow<RecipeWindow>(this, {
                                              {"BtnSaveRecipe", "&Save recipe...", &RecipeWindow::emitSave},
                                              {"BtnOpenRecipe", "&Open recipe...", &RecipeWindow::emitOpen},
                                              {"BtnCopyCommand", "Copy as &command", &RecipeWindow::emitCopy},
                                              {"BtnUndo", "&Undo", &RecipeWindow::emitUndo},
                                          });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_note);
    layout->addLayout(buttons);
    // The main window's keys work here too.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this), &QShortcut::activated, this,
            &RecipeWindow::emitUndo);
    // A QShortcut acts by default only while its parent's window is active, so this window needs
    // shortcuts of its own.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this), &QShortcut::activated, this,
            &RecipeWindow::emitCopy);
    resize(std::max(420, layout->sizeHint().width()), 300);
}

void RecipeWindow::SetRecipe(const recipe::Recipe& recipe, const QString& note)
{
    m_list->clear();
    for (const std::string& line : recipe::Describe(recipe))
        m_list->addItem(QString::fromStdString(line));
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

// Read from the list's items, so the result is what is on show, even if the caller's recipe has
// changed since.
std::vector<std::string> RecipeWindow::Lines() const
{
    std::vector<std::string> lines;
    for (int i = 0; i < m_list->count(); ++i)
        lines.push_back(m_list->item(i)->text().toStdString());
    return lines;
}
