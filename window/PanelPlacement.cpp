/*
 * Works out where a panel's frame goes by trying three places in turn, with plain integer
 * arithmetic on rectangles.
 */
#include "window/PanelPlacement.h"

#include <algorithm>

namespace panelplacement {

namespace {

constexpr int kGap = 4;

}  // namespace

QRect Place(const QRect& screen, const QRect& mainFrame, const QRect& pictureArea, const QSize& panelFrame)
{
    // Bounded first, so that the clamp below never gets an upper limit under its lower one.
    const QSize size = panelFrame.boundedTo(screen.size());
    const int rightEdge = screen.x() + screen.width();
    int x = 0;
    // A main frame from 100 to 1100 and a panel 400 wide need 1504.
    if (mainFrame.x() + mainFrame.width() + kGap + size.width() <= rightEdge) {
        x = mainFrame.x() + mainFrame.width() + kGap;
    } else if (mainFrame.x() - kGap - size.width() >= screen.x()) {
        x = mainFrame.x() - kGap - size.width();
    } else {
        const int roomRight = rightEdge - (pictureArea.x() + pictureArea.width());
        const int roomLeft = pictureArea.x() - screen.x();
        x = roomRight >= roomLeft ? rightEdge - size.width() : screen.x();
    }
    const int y = std::clamp(mainFrame.y(), screen.y(), screen.y() + screen.height() - size.height());
    return QRect(QPoint(x, y), size);
}

}  // namespace panelplacement
