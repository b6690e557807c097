#include "player/ui/application.h"

#include "player/ui/main_window.h"
#include "player/ui/player_settings.h"
#include "player/ui/quit_signals.h"

namespace corvexa {

int CCorvexaApp::InitInstance(const QStringList& recordings, bool play) {
    PlayerSettings settings; // the user's, in the XDG configuration folder
    CDlgRecordPlayback window(nullptr, &settings);
    // A quit signal closes the window as its own close would: every panel
    // stops in order and the sound devices close before the process ends.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window,
                     [&window](int) { window.reject(); });
    window.openRecordings(recordings);
    if (play)
        window.playAllLoadedPanels();
    window.exec();
    window.stopAllPanels();
    return 0;
}

} // namespace corvexa
