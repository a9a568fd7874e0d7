#pragma once
// What the list frame's source files share and nobody else uses: the names
// of the frame's own columns, the field-name comparison, the mouse hold of
// a running step and the handler type by which the frame recognises the
// pop-up handler it installed. Not installed, not exported.

#include "listframe/Base_ListFrame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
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
