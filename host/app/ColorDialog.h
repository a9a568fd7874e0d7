#pragma once
// FrmColors: the colours the host publishes to its modules' grids (rows,
// even rows, highlight, the font of unreviewed records). Each colour has a
// button that shows it and opens the colour picker; "恢复默认" brings back
// the host's defaults. Colours are the class library's 0x00BBGGRR values;
// a system colour (top byte 0x80) is shown grey and kept unless changed.

#include "HostBlock.h"

#include <QDialog>

class QPushButton;

class FrmColors : public QDialog {
    Q_OBJECT
public:
    explicit FrmColors(const HostBlock::Colors &colors, QWidget *parent = nullptr);
    HostBlock::Colors colors() const { return m_colors; }

private:
    void showColors();
    HostBlock::Colors m_colors;
    QPushButton *m_buttons[4];
};

// 0x00BBGGRR <-> QColor (RGB values only).
QColor colorFromValue(quint32 value);
quint32 valueFromColor(const QColor &color);
