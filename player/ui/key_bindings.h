// The player's keys, in one table: which keys give which action on the
// selected panel or the window. The window makes its shortcuts from it, the
// key overlay and `corvexa --help` print it. An action the player cannot do
// yet has no row; adding a row and a case in the window's action switch is
// all a new key needs.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <span>

namespace corvexa {

enum class PlayerAction {
    PlayPause, // on the selected panel
    Snapshot,  // the selected panel's picture, saved whole
    ToggleFullScreen,
    LeaveFullScreen, // also closes the key overlay; never closes the window
    OpenIntoPanel,
    OnePanel, // the selected panel alone
    FourPanels,
    Quit,
    ShowKeys, // the key overlay, on or off
    ResetZoom,
    ActualPixels, // one picture pixel to one screen pixel
    MarkIn,       // the export's in mark at the selected panel's picture
    MarkOut,      // the export's out mark
    ExportClip,   // the export dialog of the selected panel
    SeekBack,     // exact seeks from the selected panel's picture
    SeekForward,
    SeekBackShort,
    SeekForwardShort,
    SeekForwardLong,
    SeekBackLong,
    FrameForward, // one frame, pausing
    FrameBack,
    Slower, // halve the speed
    Faster, // double the speed
    NormalSpeed,
    ToggleDateTime,    // the recorded date and time over the picture
    ToggleMotionAreas, // the camera's motion areas outlined over the picture
    GoToTime,          // asks for a date and time or an elapsed time
    ToggleSync,        // every loaded panel on one clock, on or off
    OffsetBackFrame,   // in step: the selected panel's clock offset
    OffsetForwardFrame,
    OffsetBackSecond,
    OffsetForwardSecond,
};

struct KeyBinding {
    PlayerAction action;
    const char* keys[2];  // QKeySequence text, portable form; nullptr when unused
    const char* keyLabel; // how the keys are written in help texts
    const char* english;  // what the keys do, for --help and the README
    const char* chinese;  // the same in the window's language, for the overlay
};

std::span<const KeyBinding> keyBindings();

// What the mouse does, listed after the keys.
struct MouseHint {
    const char* label;
    const char* english;
    const char* chinese;
};

std::span<const MouseHint> mouseHints();

// The key sequences of a binding.
QList<QKeySequence> keySequences(const KeyBinding& binding);

// The table for `corvexa --help`: one "  KEYS  what" line a binding, the
// mouse's zoom and pan after them.
QString keyHelpText();

} // namespace corvexa
