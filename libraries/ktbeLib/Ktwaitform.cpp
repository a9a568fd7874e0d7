/*
 * Keeps one frameless label window behind a process-wide guarded pointer, which is the state that
 * showing, closing and querying share. The label is not stored but found again by its object name,
 * so that name must match between its creation and the lookup.
 */
#include "libraries/ktbeLib/Ktwaitform.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace kt {

namespace {

// QPointer turns null when the frame is destroyed by another route, such as WA_DeleteOnClose, so
// the next ShowWaitForm builds a new one.
QPointer<QFrame> g_form;

QLabel *waitLabel()
{
    return g_form ? g_form->findChild<QLabel *>(QStringLiteral("lblWaitText")) : nullptr;
}

void centre(QWidget *w)
{
    QWidget *owner = QApplication::activeWindow();
    QRect area;
    if (owner && owner != w)
        area = owner->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    // With no other active window and no screen the area stays invalid and the window keeps its
    // position.
    if (area.isValid())
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

void ShowWaitForm(const QString &text)
{
    if (!g_form) {
        auto *f = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        f->setObjectName(QStringLiteral("ktWaitForm"));
        f->setAttribute(Qt::WA_DeleteOnClose);
        f->setAttribute(Qt::WA_ShowWithoutActivating);
        f->setFrameShape(QFrame::Box);
        f->setWindowModality(Qt::NonModal);
        auto *layout = new QVBoxLayout(f);
        layout->setContentsMargins(24, 16, 24, 16);
        auto *label = new QLabel(f);
        label->setObjectName(QStringLiteral("lblWaitText"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        f->setMinimumWidth(260);
        g_form = f;
    }
    waitLabel()->setText(text);
    g_form->adjustSize();
    // Centring needs the size adjustSize has just set, and is skipped while visible so a new text
    // does not move the window.
    if (!g_form->isVisible()) {
        centre(g_form);
        g_form->show();
    }
    g_form->raise();
    // The caller is about to block the UI thread: paint now.
    g_form->repaint();
}

void CloseWaitForm()
{
    if (!g_form)
        return;
    QFrame *f = g_form;
    g_form = nullptr;
    f->hide();
    delete f;
}

QWidget *WaitForm() { return g_form; }

QString WaitFormText()
{
    QLabel *l = waitLabel();
    return l ? l->text() : QString();
}

}  // namespace kt
