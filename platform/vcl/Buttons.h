#pragma once
// Buttons: bit buttons and speed buttons.
//
// TBitBtn      a TButton (ModalResult, Default, Cancel) with a Glyph: one
//              bitmap holding NumGlyphs images side by side (1 to 4: up,
//              disabled, down, exclusive); the first shows while enabled, the
//              second while disabled (when there is only one, Qt greys it).
//              The glyph's bottom-left pixel colour is see-through, as the
//              class library draws bitmaps. Kind (bkCustom, bkOK, bkCancel,
//              ...) sets caption and modal result like the class library.
// TSpeedButton graphic flat button (it never takes the focus) with
//              Caption, Glyph, NumGlyphs, Flat, GroupIndex/Down/AllowAllUp
//              (grouped latching buttons) and OnClick.
//
// Not supported: Layout/Margin/Spacing fine placement, glyph drawing in
// the "down" state images (Qt draws the pressed look itself).

#include "ktplatform_export.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

#include <QPixmap>
#include <QToolButton>

namespace kt {

enum TBitBtnKind : int { bkCustom = 0, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry,
                         bkIgnore, bkAll };

// Cuts a glyph strip into its images, with the bottom-left pixel's colour
// made transparent. numGlyphs below 1 counts as 1.
KTPLATFORM_EXPORT QList<QPixmap> splitGlyph(const QPixmap &glyph, int numGlyphs);

class KTPLATFORM_EXPORT TBitBtn : public TButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(int Kind READ Kind WRITE SetKind)

public:
    explicit TBitBtn(QWidget *parent = nullptr);

    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &g);
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int n);
    int Kind() const { return m_kind; }
    void SetKind(int k);

private:
    void updateIcon();
    QPixmap m_glyph;
    int m_numGlyphs = 1;
    int m_kind = bkCustom;
};

class KTPLATFORM_EXPORT TSpeedButton : public QToolButton, public TGraphicControl {
    Q_OBJECT
    KT_VCL_CONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)

public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString &c);
    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap &g);
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int n);
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool on) { setAutoRaise(on); }
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int g);
    bool Down() const { return isChecked(); }
    void SetDown(bool on);
    bool AllowAllUp() const { return m_allowAllUp; }
    void SetAllowAllUp(bool on) { m_allowAllUp = on; }

    TNotifyEvent OnClick;

protected:
    void nextCheckState() override;

private:
    void updateIcon();
    QPixmap m_glyph;
    int m_numGlyphs = 1;
    int m_groupIndex = 0;
    bool m_allowAllUp = false;
};

}  // namespace kt
