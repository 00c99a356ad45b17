#pragma once
// A row of push buttons along the bottom of a tool window, each with its object name (what the
// tests find it by), its caption and the window's handler it runs.

#include <QHBoxLayout>
#include <QObject>
#include <QPushButton>
#include <QString>

#include <initializer_list>

template <typename Window>
struct ButtonOfRow {
    const char* name;
    const char* caption;
    void (Window::*handler)();
};

/** The buttons left-aligned in a new layout for the caller to add. Enter in a box of the window
 *  presses none of them (no auto-default). */
template <typename Window>
QHBoxLayout* MakeButtonRow(Window* window, std::initializer_list<ButtonOfRow<Window>> buttons)
{
    auto* row = new QHBoxLayout;
    for (const ButtonOfRow<Window>& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), window);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, window, b.handler);
        row->addWidget(button);
    }
    row->addStretch(1);
    return row;
}
