/*
 * Edits a private copy of four colours, with one table driving the buttons, the picker and the
 * redraw. Each click handler writes into that copy and then calls showColors, so the buttons
 * follow the data. Cancel does not undo edits in the copy, so a caller should take colors() only
 * after the dialog was accepted.
 */
#include "ColorDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

QColor colorFromValue(quint32 v)
{
    // A non-zero top byte means the low bytes are not read as RGB; the picker opens on this grey
    // too.
    if (v & 0xFF000000u)
        return QColor(Qt::gray);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// Alpha is dropped and the top byte stays 0: red 255, green 128, blue 0 gives 0x000080FF.
quint32 valueFromColor(const QColor &c)
{
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

namespace {
struct Slot {
    const char *name;
    const char *caption;
    // A pointer to member lets the same loop and handler read and write whichever colour the row
    // names.
    quint32 HostBlock::Colors::*field;
};
// A row's index is also its index in m_buttons, so the array size and both loops must change with
// the row count.
const Slot kSlots[4] = {
    {"btnGridColor", "表格行背景", &HostBlock::Colors::grid},
    {"btnGridEvenRowColor", "偶数行背景", &HostBlock::Colors::gridEvenRow},
    {"btnGridSelectedColor", "选中行背景", &HostBlock::Colors::gridSelected},
    {"btnStateFontColor", "未复核记录字体", &HostBlock::Colors::stateFont},
};
}  // namespace

FrmColors::FrmColors(const HostBlock::Colors &colors, QWidget *parent) : QDialog(parent), m_colors(colors)
{
    setObjectName(QStringLiteral("FrmColors"));
    setWindowTitle(QStringLiteral("颜色设置"));
    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    for (int i = 0; i < 4; ++i) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(kSlots[i].name));
        b->setMinimumWidth(140);
        form->addRow(QString::fromUtf8(kSlots[i].caption), b);
        m_buttons[i] = b;
        connect(b, &QPushButton::clicked, this, [this, i] {
            const QColor c = QColorDialog::getColor(colorFromValue(m_colors.*kSlots[i].field), this,
                                                    QString::fromUtf8(kSlots[i].caption));
            // A cancelled picker returns an invalid colour; skipping it keeps the stored value,
            // system colours included.
            if (c.isValid()) {
                m_colors.*kSlots[i].field = valueFromColor(c);
                showColors();
            }
        });
    }
    lay->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *defaults = buttons->addButton(QStringLiteral("恢复默认"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("btnDefaults"));
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BBtnOK"));
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BBtnCancel"));
    connect(defaults, &QPushButton::clicked, this, [this] {
        m_colors = HostBlock::Colors();
        showColors();
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    lay->addWidget(buttons);
    showColors();
}

void FrmColors::showColors()
{
    for (int i = 0; i < 4; ++i) {
        const quint32 v = m_colors.*kSlots[i].field;
        QPixmap swatch(28, 14);
        swatch.fill(colorFromValue(v));
        m_buttons[i]->setIcon(QIcon(swatch));
        m_buttons[i]->setText(QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')));
    }
}
