#pragma once
// What the list frame's source files share and nobody else uses: the names
// of the frame's own columns, the field-name comparison, the mouse hold of
// a running step, the handler type by which the frame recognises the
// pop-up handler it installed, and the state of a growing load (its work is
// in BaseListFrame_Load.cpp). Not installed, not exported.

#include "listframe/Base_ListFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kt::listframe_parts {

inline const QString kSerialNO = QStringLiteral("_SerialNO");
inline const QString kSelect = QStringLiteral("_Select");
inline const QString kShowCaption = QStringLiteral("显示");

// Holds the mouse for the frame while a sort or a column toggle runs, and
// lets it go also when the step fails. Only a shown frame can hold it, not
// while a pop-up menu holds it itself, and not on the window-less platforms
// (offscreen, minimal), which have no mouse to hold.
class MouseCapture {
public:
    explicit MouseCapture(QWidget *w)
    {
        static const bool windowless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                                       QGuiApplication::platformName() == QLatin1String("minimal");
        if (!windowless && w->isVisible() && !QApplication::activePopupWidget() && !QWidget::mouseGrabber()) {
            w->grabMouse();
            m_widget = w;
        }
    }
    ~MouseCapture()
    {
        if (m_widget)
            m_widget->releaseMouse();
    }
    MouseCapture(const MouseCapture &) = delete;
    MouseCapture &operator=(const MouseCapture &) = delete;

private:
    QPointer<QWidget> m_widget;
};

inline bool sameField(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace kt::listframe_parts

namespace kt {

// The OnPopup handler the frame installs on its grid's pop-up menu; its
// type lets the frame recognise its own handler (std::function::target).
struct TBaseListFrame::PopupHook {
    TBaseListFrame *frame;
    void operator()(QObject *sender) const { frame->Guarded([&] { frame->GridPopupMenuPopup(sender); }); }
};

}  // namespace kt

namespace kt {

struct TBaseListFrame::GrowingLoad {
    TLoadStepEvent step;
    std::function<void()> cancel;
    Variant origId;    // the record current before the reload
    Variant pending;   // still to be made current when it arrives
    int recNo = -1;    // the row position to fall back to at the end
    int placed = 0;    // the record number the load left current
    int shown = 0;     // the rows the grid has been told of
    QTimer *timer = nullptr;
    QElapsedTimer sinceShown;
    QList<QPointer<QObject>> watched;

    // The timer may be the one whose signal ends the load.
    ~GrowingLoad()
    {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
};

}  // namespace kt
