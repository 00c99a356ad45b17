#pragma once

namespace pyshapebench {

/** Makes sure a QGuiApplication exists, which the engine's text on the overlay needs: when
 *  there is none, makes one (once, for the rest of the process) on the offscreen platform unless
 *  QT_QPA_PLATFORM says otherwise, as the batch command does, and sets the font database up.
 *  Leaves the process's locale as it found it. Raises RuntimeError when a Qt application without
 *  a GUI runs already. Call with the GIL held. */
void EnsureGui();

}  // namespace pyshapebench
