// Peak resident memory of the player's main window with four panels playing:
// the same window the corvexa program runs, four recordings opened, Play on
// each panel, real-time playback for the given seconds, then the window
// closes and the panels stop as when the user quits.
//   player_memory SECONDS A.msd B.msd C.msd D.msd
// Prints each panel's last picture, "player_start_kib N" (before the window)
// and "player_peak_kib N".
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using corvexa::CDlgRecordPlayback;
    if (argc != 2 + CDlgRecordPlayback::kPanelCount || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: player_memory SECONDS A.msd B.msd C.msd D.msd\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    // As the player starts: fixed 96 dpi layout. Sound goes to SDL's dummy
    // device and the windows to the offscreen screen unless told otherwise.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);

    QStringList recordings;
    for (int i = 2; i < argc; ++i)
        recordings << QString::fromLocal8Bit(argv[i]);
    {
        CDlgRecordPlayback window;
        window.openRecordings(recordings);
        QTimer::singleShot(0, &window, [&window] {
            for (int i = 0; i < CDlgRecordPlayback::kPanelCount; ++i)
                window.panel(i)->Play();
        });
        // Each panel's last picture when the window closes: proof that all four played.
        QTimer::singleShot(seconds * 1000, &window, [&window] {
            for (int i = 0; i < CDlgRecordPlayback::kPanelCount; ++i) {
                const corvexa::LastPicture last = window.panel(i)->lastPicture();
                std::printf("panel%d_picture %dx%d@%u.%03u\n", i + 1, last.width, last.height,
                            last.second, static_cast<unsigned>(last.milliseconds));
            }
            window.reject();
        });
        window.exec();
        window.stopAllPanels();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("player_start_kib %ld\n", before.ru_maxrss);
    std::printf("player_peak_kib %ld\n", after.ru_maxrss);
    return 0;
}
