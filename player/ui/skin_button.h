// A push button drawn from state pictures and shaped by a mask: the button
// takes the mask's size, and the mask's white pixels lie outside its shape.
#pragma once

#include <QAbstractButton>
#include <QImage>

namespace corvexa {

struct SkinImages {
    QImage normal;
    QImage pressed;
    QImage hover;
    QImage disabled;
    QImage mask;
};

// The button's shape: every pixel of the mask that is not white.
QRegion shapeOfMask(const QImage& mask);

class CxSkinButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY(CxSkinButton)

public:
    explicit CxSkinButton(QWidget* parent = nullptr);

    void setSkin(const SkinImages& images);
    QSize sizeHint() const override;
    // The picture the button shows now.
    const QImage& currentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SkinImages m_images;
    bool m_hover = false;
};

// The artwork of the skinned buttons, from the /icons resource; each loads
// the resource on first use.
SkinImages playButtonSkin();
SkinImages pauseButtonSkin();
SkinImages stopButtonSkin();
SkinImages snapshotButtonSkin();
SkinImages openButtonSkin();
SkinImages singleLayoutButtonSkin();
SkinImages quadLayoutButtonSkin();
// Panels in step, on or off.
SkinImages syncButtonSkin(bool on);
QImage applicationIcon();

} // namespace corvexa
