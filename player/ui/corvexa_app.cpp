/*
 * Opens the given recordings in a modal playback window and stops all panels after it closes.
 */
#include "corvexa_app.h"

#include "dlg_record_playback.h"

namespace corvexa {

int CCorvexaApp::InitInstance(const QStringList& recordings) {
    CDlgRecordPlayback window;
    window.openRecordings(recordings);
    window.exec();
    window.stopAllPanels();
    return 0;
}

} // namespace corvexa
