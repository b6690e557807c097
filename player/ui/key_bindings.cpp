/*
 * Holds the player's keyboard commands and mouse hints as constant tables and hands them out in
 * three forms: as rows, as Qt key sequences for building shortcuts, and as plain text for the
 * command line. The rows are compile-time data, so the spans and the pointers in them stay valid
 * for the whole run. Readers walk the tables in written order, which makes row order the order of
 * the printed help. Nothing here checks for two rows with the same key; Qt reports such a shortcut
 * as ambiguous and does not activate it, so a key may appear once.
 */
#include "player/ui/key_bindings.h"

#include <array>

namespace corvexa {

namespace {

// mpv's habits where mpv has the key.
constexpr std::array kBindings{
    KeyBinding{PlayerAction::PlayPause, {"Space", nullptr}, "Space", "play / pause", "播放 / 暫停"},
    KeyBinding{PlayerAction::Snapshot, {"S", nullptr}, "s", "snapshot", "拍照"},
    KeyBinding{PlayerAction::SeekBack, {"Left", nullptr}, "Left", "back 5 s (exact)", "後退 5 秒"},
    KeyBinding{
        PlayerAction::SeekForward, {"Right", nullptr}, "Right", "forward 5 s (exact)", "前進 5 秒"},
    KeyBinding{PlayerAction::SeekBackShort,
               {"Shift+Left", nullptr},
               "Shift+Left",
               "back 1 s (exact)",
               "後退 1 秒"},
    KeyBinding{PlayerAction::SeekForwardShort,
               {"Shift+Right", nullptr},
               "Shift+Right",
               "forward 1 s (exact)",
               "前進 1 秒"},
    KeyBinding{
        PlayerAction::SeekForwardLong, {"Up", nullptr}, "Up", "forward 60 s (exact)", "前進 60 秒"},
    KeyBinding{
        PlayerAction::SeekBackLong, {"Down", nullptr}, "Down", "back 60 s (exact)", "後退 60 秒"},
    KeyBinding{PlayerAction::FrameForward,
               {".", nullptr},
               ".",
               "one frame forward (pauses)",
               "下一幀 (暫停)"},
    KeyBinding{
        PlayerAction::FrameBack, {",", nullptr}, ",", "one frame back (pauses)", "上一幀 (暫停)"},
    KeyBinding{PlayerAction::Slower, {"[", nullptr}, "[", "half the speed (down to 1/8x)", "減速"},
    KeyBinding{PlayerAction::Faster, {"]", nullptr}, "]", "double the speed (up to 16x)", "加速"},
    KeyBinding{PlayerAction::NormalSpeed,
               {"Backspace", nullptr},
               "Backspace",
               "normal speed (1x)",
               "正常速度"},
    KeyBinding{PlayerAction::ToggleDateTime,
               {"T", nullptr},
               "t",
               "recorded date and time over the picture, on or off",
               "顯示 / 隱藏錄像時間"},
    KeyBinding{PlayerAction::ToggleMotionAreas,
               {"M", nullptr},
               "m",
               "motion areas outlined over the picture (camera record stream), on or off",
               "顯示 / 隱藏移動偵測區域"},
    KeyBinding{PlayerAction::ToggleSync,
               {"Y", nullptr},
               "y",
               "panels in step: one clock in recorded time for all, on or off",
               "同步播放 / 取消"},
    KeyBinding{PlayerAction::OffsetBackFrame,
               {"Ctrl+Left", nullptr},
               "Ctrl+Left",
               "in step: the selected panel one frame of its recording earlier",
               "同步: 所選畫面提前一幀"},
    KeyBinding{PlayerAction::OffsetForwardFrame,
               {"Ctrl+Right", nullptr},
               "Ctrl+Right",
               "in step: the selected panel one frame of its recording later",
               "同步: 所選畫面延後一幀"},
    KeyBinding{PlayerAction::OffsetBackSecond,
               {"Ctrl+Shift+Left", nullptr},
               "Ctrl+Shift+Left",
               "in step: the selected panel one second earlier",
               "同步: 所選畫面提前一秒"},
    KeyBinding{PlayerAction::OffsetForwardSecond,
               {"Ctrl+Shift+Right", nullptr},
               "Ctrl+Shift+Right",
               "in step: the selected panel one second later",
               "同步: 所選畫面延後一秒"},
    KeyBinding{PlayerAction::GoToTime,
               {"Ctrl+G", nullptr},
               "Ctrl+G",
               "go to a date and time, or a time since the start",
               "跳到指定時間"},
    KeyBinding{PlayerAction::ToggleFullScreen,
               {"F", "F11"},
               "f, F11",
               "the selected panel full screen, on or off",
               "所選畫面全螢幕 / 還原"},
    KeyBinding{PlayerAction::LeaveFullScreen,
               {"Esc", nullptr},
               "Escape",
               "leave full screen (never closes the window)",
               "離開全螢幕"},
    KeyBinding{PlayerAction::OpenIntoPanel,
               {"Ctrl+O", nullptr},
               "Ctrl+O",
               "open a recording into the selected panel",
               "自選文件到所選畫面"},
    KeyBinding{PlayerAction::OnePanel,
               {"1", nullptr},
               "1",
               "one panel: the selected one",
               "單畫面 (所選畫面)"},
    KeyBinding{PlayerAction::FourPanels, {"4", nullptr}, "4", "four panels", "四畫面"},
    KeyBinding{
        PlayerAction::ResetZoom, {"0", nullptr}, "0", "zoom back to the whole picture", "縮放還原"},
    KeyBinding{PlayerAction::ActualPixels,
               {"Z", nullptr},
               "z",
               "one picture pixel a screen pixel",
               "原始像素 1:1"},
    KeyBinding{PlayerAction::MarkIn,
               {"I", nullptr},
               "i",
               "export: in mark at the picture on screen",
               "匯出: 起點設在目前畫面"},
    KeyBinding{PlayerAction::MarkOut,
               {"O", nullptr},
               "o",
               "export: out mark at the picture on screen",
               "匯出: 終點設在目前畫面"},
    KeyBinding{PlayerAction::ExportClip,
               {"Ctrl+E", nullptr},
               "Ctrl+E",
               "export the selected panel's recording (between the marks)",
               "匯出所選畫面的錄像 (起點至終點)"},
    KeyBinding{
        PlayerAction::ShowKeys, {"?", "F1"}, "?, F1", "this list of keys, on or off", "按鍵一覽"},
    KeyBinding{PlayerAction::Quit, {"Ctrl+Q", nullptr}, "Ctrl+Q", "quit", "結束"},
};

// Display text only: nothing ties a hint to a mouse handler, so a change in mouse behaviour has to
// be repeated here by hand. Label and english are decoded as Latin-1 and chinese as UTF-8, so text
// outside Latin-1 belongs in the last column.
constexpr std::array kMouseHints{
    MouseHint{"click", "select a panel (keys act on it)", "選擇畫面 (按鍵作用於它)"},
    MouseHint{"double-click", "one panel / four panels", "單畫面 / 四畫面"},
    MouseHint{"wheel", "zoom around the pointer, 1x to 16x, also while paused",
              "以游標為中心縮放 1x-16x"},
    MouseHint{"drag", "move the zoomed picture", "移動放大的畫面"},
    MouseHint{"drop", ".msd files open where dropped; several fill the panels in turn",
              "拖放錄像文件: 在該畫面開啟"},
};

} // namespace

// The span points at the static table, so a caller may keep it, or a reference to a row. Its
// length follows from the array, whose size is deduced from the rows.
std::span<const KeyBinding> keyBindings() {
    return kBindings;
}

std::span<const MouseHint> mouseHints() {
    return kMouseHints;
}

// Gives one sequence for each key that is set, in the row's order: {"F", "F11"} gives two, {"S",
// nullptr} gives one. The names are parsed as portable text, so "Ctrl+G" means the same key
// whatever language the desktop uses.
QList<QKeySequence> keySequences(const KeyBinding& binding) {
    QList<QKeySequence> sequences;
    for (const char* key : binding.keys) {
        // An unused slot is nullptr. Without this test it would become an empty key sequence, and
        // the window would build a shortcut that has no key.
        if (key)
            sequences.append(QKeySequence(QString::fromLatin1(key), QKeySequence::PortableText));
    }
    return sequences;
}

// Needs no QApplication, only string work on constant tables, because main() prints the result
// before Qt is started. A new row turns up here without further work.
QString keyHelpText() {
    QString text;
    const auto line = [&text](const char* keys, const char* what) {
        // The width of -12 pads on the right: "Space" gets seven blanks after it, "double-click"
        // fills the column exactly, and "Ctrl+Shift+Right" with its 16 characters is not cut but
        // pushes its own text to the right. The second arg() also searches the label just
        // inserted, so a label must not contain a percent sign followed by a digit.
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(keys), -12)
                    .arg(QString::fromLatin1(what));
    };
    // The captured string grows line by line, keys first and mouse hints after them, with no
    // heading between the two.
    for (const KeyBinding& binding : kBindings)
        line(binding.keyLabel, binding.english);
    for (const MouseHint& hint : kMouseHints)
        line(hint.label, hint.english);
    return text;
}

} // namespace corvexa
