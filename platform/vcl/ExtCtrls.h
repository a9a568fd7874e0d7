#pragma once
// ExtCtrls: panels, images and bevels.
//
// TPanel   windowed container (QFrame) with Caption (drawn in the middle),
//          BevelOuter/BevelInner (bvNone, bvLowered, bvRaised), BorderWidth,
//          Color (fills the panel), Align.
// TImage   graphic control showing a Picture (QPixmap): Stretch (scaled to
//          the control), Proportional, Center, Transparent (the picture's
//          bottom-left pixel colour is drawn see-through, as the class
//          library does for bitmaps).
// TBevel   graphic line or box: Shape (bsBox, bsFrame, bsTopLine,
//          bsBottomLine, bsLeftLine, bsRightLine, bsSpacer) and Style
//          (bsLowered, bsRaised).
//
// Not supported: panel docking sites, full-repaint switches, image
// animation, metafiles and icons as pictures (any QPixmap will do).

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"

#include <QFrame>
#include <QPixmap>
#include <QWidget>

namespace kt {

enum TBevelCut : int { bvNone = 0, bvLowered = 1, bvRaised = 2, bvSpace = 3 };

class KTPLATFORM_EXPORT TPanel : public QFrame {
    Q_OBJECT
    KT_VCL_WINCONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(int BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TPanel(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &c);
    int BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(int b);
    int BevelInner() const { return m_bevelInner; }
    void SetBevelInner(int b);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int w);
    QColor Color() const { return controlColor(this); }
    void SetColor(const QColor &c) { setControlColor(this, c); }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QString m_caption;
    int m_bevelOuter = bvRaised;
    int m_bevelInner = bvNone;
    int m_borderWidth = 0;
};
// The panel kind: TPanel and what derives from it.
KTPLATFORM_EXPORT bool isCustomPanel(const QObject *o);

class KTPLATFORM_EXPORT TImage : public QWidget, public TGraphicControl {
    Q_OBJECT
    KT_VCL_CONTROL_PROPERTIES
    Q_PROPERTY(QPixmap Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool Proportional READ Proportional WRITE SetProportional)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

public:
    explicit TImage(QWidget *parent = nullptr);

    QPixmap Picture() const { return m_picture; }
    void SetPicture(const QPixmap &p);
    bool HasPicture() const { return !m_picture.isNull(); }
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool on);
    bool Proportional() const { return m_proportional; }
    void SetProportional(bool on);
    bool Center() const { return m_center; }
    void SetCenter(bool on);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool on);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);

    // The picture as it is painted (transparency applied).
    QPixmap shownPicture() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QPixmap m_picture;
    mutable QPixmap m_masked;
    bool m_stretch = false;
    bool m_proportional = false;
    bool m_center = false;
    bool m_transparent = false;
    bool m_autoSize = false;
};

enum TBevelShape : int { bsBox = 0, bsFrame = 1, bsTopLine = 2, bsBottomLine = 3, bsLeftLine = 4,
                         bsRightLine = 5, bsSpacer = 6 };
enum TBevelStyle : int { bsLowered = 0, bsRaised = 1 };

class KTPLATFORM_EXPORT TBevel : public QWidget, public TGraphicControl {
    Q_OBJECT
    KT_VCL_CONTROL_PROPERTIES
    Q_PROPERTY(int Shape READ Shape WRITE SetShape)
    Q_PROPERTY(int Style READ Style WRITE SetStyle)

public:
    explicit TBevel(QWidget *parent = nullptr);

    int Shape() const { return m_shape; }
    void SetShape(int s);
    int Style() const { return m_style; }
    void SetStyle(int s);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    int m_shape = bsBox;
    int m_style = bsLowered;
};

}  // namespace kt
