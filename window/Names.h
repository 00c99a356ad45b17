#pragma once
// Names and messages between the window and the file system: a file's name is its bytes, which
// need not be UTF-8, while Qt's dialogs and message boxes speak text.

#include <QString>

#include <string>

namespace windownames {

/** A message box's text: the program's own first line and, below it, why, with the reason's
 *  control characters (and whatever is not UTF-8, as in a name) written out (\x1b). */
QString MessageText(const std::string& first, const std::string& reason);

/** A file's name as the file system has it, for a name Qt gives as text (a dialog's answer, a
 *  dropped file's): a name that is not UTF-8 comes back from Qt with U+FFFD in place of its bad
 *  bytes, and is found again as the one entry of its folder whose name Qt shows the same. */
std::string LocalName(const QString& name);

}  // namespace windownames
