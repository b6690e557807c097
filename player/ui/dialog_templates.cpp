/*
 * Holds the window layouts as constant tables and hands out references to them. They last as long
 * as the program, so CDialogFontScaler can keep a pointer to one. Items have to stand in the order
 * in which the window creates its children, because the scaler only searches forward and stops at
 * the first item without a match.
 */
#include "player/ui/dialog_templates.h"

namespace corvexa {

namespace {

constexpr const char* kDialogFace = "MS Shell Dlg";

constexpr DialogItem kMainWindowItems[] = {
    {kIdVideoScreen, ControlKind::Static, 0, 26, 545, 358},
    {kIdSingleLayout, ControlKind::PushButton, 0, 1, 34, 23},
    {kIdQuadLayout, ControlKind::PushButton, 43, 1, 34, 23},
};

// With base units 6 and 13 a 24 by 20 button becomes 36 by 33 pixels: 24 * 6 / 4 = 36 and 20 * 13
// / 8 = 32.5, rounded up.
constexpr DialogItem kPanelItems[] = {
    {kIdVideoScreen, ControlKind::Static, 1, 1, 392, 202},
    {kIdFileNameLabel, ControlKind::Static, 1, 211, 310, 8},
    {kIdTimeLabel, ControlKind::Static, 320, 211, 70, 8},
    {kIdPlay, ControlKind::PushButton, 1, 225, 24, 20},
    {kIdPause, ControlKind::PushButton, 26, 225, 24, 20},
    {kIdStop, ControlKind::PushButton, 50, 225, 24, 20},
    {kIdSlider, ControlKind::Trackbar, 91, 231, 236, 11},
    {kIdSnapshot, ControlKind::PushButton, 344, 225, 24, 20},
    {kIdOpen, ControlKind::PushButton, 368, 225, 24, 20},
};

constexpr DialogItem kSnapshotStatusItems[] = {
    {kIdStatusText, ControlKind::Static, 4, 4, 186, 8},
};

const DialogTemplate kMainWindow{506, 547, 390, kDialogFace, 8, kMainWindowItems};
const DialogTemplate kPanel{778, 396, 249, kDialogFace, 8, kPanelItems};
const DialogTemplate kSnapshotStatus{759, 213, 16, kDialogFace, 8, kSnapshotStatusItems};

} // namespace

const DialogTemplate& mainWindowTemplate() {
    return kMainWindow;
}
const DialogTemplate& panelTemplate() {
    return kPanel;
}
const DialogTemplate& snapshotStatusTemplate() {
    return kSnapshotStatus;
}

} // namespace corvexa
