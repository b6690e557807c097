// corvexa: the desktop player for IP-camera recordings.
#include "corvexa_version.h"
#include "player/ui/application.h"
#include "player/ui/key_bindings.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxRecordings = 4;

void printUsage() {
    std::printf("Usage: corvexa [OPTION]... [RECORDING.msd]...\n"
                "Play .msd recordings made by IP network cameras.\n"
                "Up to four recordings open in panels 1 to 4 (four panels when more than one).\n"
                "\n"
                "      --play     start playing every recording at once\n"
                "  -h, --help     show this help and exit\n"
                "  -v, --version  show the version and exit\n"
                "\n"
                "Keys (on the selected panel: click a panel to select it):\n");
    std::fputs(corvexa::keyHelpText().toLocal8Bit().constData(), stdout);
    std::printf("\nSettings (snapshot folder and format, last layout, recent files) are kept in\n"
                "$XDG_CONFIG_HOME/Corvexa/corvexa.conf; right-click a panel to change them.\n");
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version are answered before Qt starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            printUsage();
            return 0;
        }
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::printf("corvexa %s\n", CORVEXA_VERSION);
            return 0;
        }
    }
    // The windows are laid out in pixels at a fixed 96 dots per inch; screen
    // scaling would enlarge them. A user's explicit setting still wins.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING") &&
        qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QStringList recordings = QApplication::arguments().mid(1);
    const bool play = recordings.removeAll(QStringLiteral("--play")) > 0;
    if (recordings.size() > kMaxRecordings) {
        std::fprintf(stderr, "corvexa: only the first %d recordings are opened\n", kMaxRecordings);
        recordings = recordings.mid(0, kMaxRecordings);
    }
    corvexa::CCorvexaApp player;
    return player.InitInstance(recordings, play);
}
