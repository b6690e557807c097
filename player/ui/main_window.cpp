#include "player/ui/main_window.h"

#include "player/ui/control_panel.h"
#include "player/ui/skin_button.h"
#include "player/video/yuv_to_bgr.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>

namespace corvexa {

namespace {
const QColor kBackground(32, 32, 32);
constexpr int kButtonRowHeight = 40; // the client height above and below the panels
} // namespace

CDlgRecordPlayback::CDlgRecordPlayback(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("QUELBRIX 1.04"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    setPalette(colours);

    InstallYuvToBgrConverter();

    // Children in template order for the layout helper.
    m_videoAreaMarker = new QLabel(QStringLiteral("VideoScreen"), this);
    setControlId(m_videoAreaMarker, kIdVideoScreen);
    m_singleButton = new CxSkinButton(this);
    setControlId(m_singleButton, kIdSingleLayout);
    m_quadButton = new CxSkinButton(this);
    setControlId(m_quadButton, kIdQuadLayout);

    m_scaler.Attach(this, mainWindowTemplate(), 96.0);
    m_videoAreaMarker->hide();

    const QPoint origin = videoAreaOrigin();
    const QRect initial(origin.x(), origin.y(), width() - 5, height() - 72);
    for (int i = 0; i < kPanelCount; ++i) {
        auto buffer = std::make_unique<uint8_t[]>(kPictureBufferSize);
        m_panels[i] = new CCorvexaCtl(this, i, std::move(buffer));
        m_panels[i]->setPanelRect(initial);
        m_panels[i]->setVisible(i == 0);
        connect(m_panels[i], &CCorvexaCtl::panelEvent, this, &CDlgRecordPlayback::onPanelEvent);
    }

    m_singleButton->setSkin(singleLayoutButtonSkin());
    m_singleButton->setToolTip(QString::fromUtf8("單畫面"));
    m_quadButton->setSkin(quadLayoutButtonSkin());
    m_quadButton->setToolTip(QString::fromUtf8("四畫面"));
    connect(m_singleButton, &QAbstractButton::clicked, this, [this] { setLayout(1); });
    connect(m_quadButton, &QAbstractButton::clicked, this, [this] { setLayout(4); });

    setWindowIcon(QIcon(QPixmap::fromImage(applicationIcon())));
    arrangePanels();
}

CDlgRecordPlayback::~CDlgRecordPlayback() {
    stopAllPanels();
}

QPoint CDlgRecordPlayback::videoAreaOrigin() const {
    return m_videoAreaMarker->geometry().topLeft();
}

void CDlgRecordPlayback::setLayout(int layout) {
    m_layout = layout;
    arrangePanels();
    update();
}

void CDlgRecordPlayback::onPanelEvent(int kind, int index) {
    if (kind != kPanelDoubleClicked)
        return; // a stopped panel changes nothing here
    if (m_layout == 4) {
        m_selectedPanel = index;
        m_layout = 1;
    } else {
        m_layout = 4;
    }
    arrangePanels();
    update();
}

void CDlgRecordPlayback::arrangePanels() {
    const QPoint origin = videoAreaOrigin();
    const int areaWidth = width();
    const int areaHeight = height() - kButtonRowHeight;
    if (m_layout == 1) {
        for (int i = 0; i < kPanelCount; ++i) {
            if (i == m_selectedPanel)
                m_panels[i]->setPanelRect(QRect(origin.x(), origin.y(), areaWidth, areaHeight));
            else
                m_panels[i]->hide();
        }
        return;
    }
    const int halfWidth = areaWidth >> 1;
    const int halfHeight = areaHeight >> 1;
    for (int i = 0; i < kPanelCount; ++i) {
        m_panels[i]->setPanelRect(QRect(origin.x() + (i % 2) * halfWidth,
                                        origin.y() + (i / 2) * halfHeight, halfWidth - 1,
                                        halfHeight - 1));
        m_panels[i]->show();
    }
}

void CDlgRecordPlayback::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    arrangePanels();
}

void CDlgRecordPlayback::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    arrangePanels();
}

void CDlgRecordPlayback::openRecordings(const QStringList& paths) {
    const int count = std::min<int>(paths.size(), kPanelCount);
    for (int i = 0; i < count; ++i)
        m_panels[i]->loadFile(paths[i]);
    if (count > 1)
        setLayout(4);
}

void CDlgRecordPlayback::playAllLoadedPanels() {
    for (CCorvexaCtl* panel : m_panels) {
        if (panel && panel->playerState() != kPlayerNoFile)
            panel->Play();
    }
}

void CDlgRecordPlayback::stopAllPanels() {
    for (CCorvexaCtl* panel : m_panels) {
        if (panel)
            panel->shutdown();
    }
}

void CDlgRecordPlayback::done(int result) {
    stopAllPanels();
    QDialog::done(result);
}

} // namespace corvexa
