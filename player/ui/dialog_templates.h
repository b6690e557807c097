// The dialog templates of the player's windows, as data: control ids and
// rectangles in dialog units, laid out at run time by CDialogFontScaler.
#pragma once

#include <span>

namespace corvexa {

enum class ControlKind { Static, PushButton, Trackbar };

struct DialogItem {
    int id;
    ControlKind kind;
    int x, y, cx, cy; // dialog units
};

struct DialogTemplate {
    int id;
    int cx, cy; // client size in dialog units
    const char* faceName;
    int pointSize;
    std::span<const DialogItem> items; // in template order
};

// Control ids shared by the windows.
enum ControlId : int {
    kIdVideoScreen = 1618,
    kIdSingleLayout = 1017,
    kIdQuadLayout = 1018,
    kIdStop = 1016,
    kIdPlay = 1019,
    kIdPause = 1020,
    kIdSnapshot = 1699,
    kIdOpen = 1700,
    kIdSlider = 1951,
    kIdFileNameLabel = 1952,
    kIdTimeLabel = 1954,
    kIdStatusText = 1696,
};

const DialogTemplate& mainWindowTemplate();     // 506
const DialogTemplate& panelTemplate();          // 778
const DialogTemplate& snapshotStatusTemplate(); // 759

} // namespace corvexa
