// CDlgRecordPlayback: the main window. Four playback panels share one video
// area, shown either one at a time or as a 2 x 2 grid; two skinned buttons
// and double-clicks on a panel switch between the layouts.
#pragma once

#include "player/ui/dialog_font_scaler.h"

#include <QDialog>
#include <QRect>

#include <array>

class QLabel;

namespace corvexa {

class CCorvexaCtl;
class CxSkinButton;

class CDlgRecordPlayback final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CDlgRecordPlayback)

public:
    static constexpr int kPanelCount = 4;

    explicit CDlgRecordPlayback(QWidget* parent = nullptr);
    ~CDlgRecordPlayback() override;

    int layout() const { return m_layout; }
    int selectedPanel() const { return m_selectedPanel; }
    CCorvexaCtl* panel(int index) const { return m_panels[index]; }
    CxSkinButton* singleLayoutButton() const { return m_singleButton; }
    CxSkinButton* quadLayoutButton() const { return m_quadButton; }
    // The top-left corner of the video area, in client coordinates.
    QPoint videoAreaOrigin() const;

    void setLayout(int layout);
    void onPanelEvent(int kind, int index);
    // Opens up to four recordings into panels 0 to 3 without playing them;
    // more than one shows the four-panel layout.
    void openRecordings(const QStringList& paths);
    // Play on every panel that holds a recording.
    void playAllLoadedPanels();
    // Stops every panel, in index order; the window stays.
    void stopAllPanels();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void arrangePanels();

    QLabel* m_videoAreaMarker;
    CxSkinButton* m_singleButton;
    CxSkinButton* m_quadButton;
    std::array<CCorvexaCtl*, kPanelCount> m_panels{};
    int m_selectedPanel = 0;
    int m_layout = 1;
    CDialogFontScaler m_scaler;
};

} // namespace corvexa
