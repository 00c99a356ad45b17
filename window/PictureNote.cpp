/*
 * Turns a picture's placement into one line of text and a tooltip, both blank when
 * results::PlacementText has nothing to say, and compares the settings that decide the placement.
 */
#include "window/PictureNote.h"

#include "results/Results.h"

// The label is a sibling of the picture area, so geometry() of the one can position the other in
// the parent's coordinates.
PictureNote::PictureNote(QWidget& pictureArea) : QLabel(pictureArea.parentWidget())
{
    setObjectName(QStringLiteral("PictureNote"));
    const QRect area = pictureArea.geometry();
    // In the strip between the picture area and the window's bottom edge.
    setGeometry(area.x(), area.y() + area.height() + 1, area.width(), 15);
}

QString PictureNote::TextFor(const Placement& placement)
{
    const std::string text = results::PlacementText(placement);
    if (text.empty())
        return {};
    // Exactly 1.0 means that a part is shown unscaled; another scale means that positions count in
    // reduced pixels.
    return QStringLiteral("Picture ") + QString::fromStdString(text) +
           (placement.scale != 1.0 ? QStringLiteral(" is shown; positions are in the reduced picture.")
                                   : QStringLiteral(" is shown (Settings, \"Load\": another part, or all reduced)."));
}

void PictureNote::Show(const Placement& placement)
{
    const QString text = TextFor(placement);
    setText(text);
    setToolTip(text.isEmpty() ? QString()
                              : QStringLiteral("The picture is larger than the picture area. Settings, group "
                                               "\"Load\": which part is loaded, or the whole picture reduced to fit."));
}

bool PictureNote::LoadsDifferently(const Settings& a, const Settings& b)
{
    return a.loadPartX != b.loadPartX || a.loadPartY != b.loadPartY || a.loadFit != b.loadFit;
}
