// CCorvexaApp: starts the player. It runs the main window modally and, when
// that closes, stops every panel before the window object goes.
#pragma once

#include <QStringList>

namespace corvexa {

class CCorvexaApp final {
public:
    // Runs the main window with up to four recordings opened in panels 0 to 3.
    // With play, every panel that loaded starts playing at once. Returns the
    // process's exit code.
    int InitInstance(const QStringList& recordings, bool play = false);
};

} // namespace corvexa
