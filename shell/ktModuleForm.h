#pragma once
// What a host needs to talk to the module's container window besides the
// exports: the window message event and the host interface IModuleForm.
// Header only, so a host includes it without linking the module.
//
// TKtWindowMessage stands in for a window message: one event type, fixed so
// that host and module agree on it without sharing a registry, carrying the
// message number and both parameters. The host delivers it with
// QCoreApplication::sendEvent(window, &message). The container answers
// message 1594 (WM_KT_SELECTBOOK) with first parameter 9999 by choosing the
// account set whose code is the second parameter.
//
// IModuleForm is found with qobject_cast<kt::IModuleForm *>(window), which
// takes the place of the interface query; the window's lifetime is not tied
// to it (no reference counting).

#include <QEvent>
#include <QObject>
#include <QtGlobal>

namespace kt {

inline constexpr QEvent::Type KtWindowMessageType = QEvent::Type(QEvent::User + 0x400);
inline constexpr quint32 WM_KT_SELECTBOOK = 1594;  // 0x63A
inline constexpr qintptr SelectBookParam = 9999;

class TKtWindowMessage : public QEvent {
public:
    TKtWindowMessage(quint32 msg, qintptr wParam, qintptr lParam)
        : QEvent(KtWindowMessageType), Msg(msg), WParam(wParam), LParam(lParam)
    {
    }
    quint32 Msg;
    qintptr WParam;
    qintptr LParam;
    qintptr Result = 0;
};

class IModuleForm {
public:
    virtual ~IModuleForm() = default;
    // Answers 0.
    virtual int HostQuery() = 0;
    // Rebuilds the business-category tree and opens its first page.
    virtual void RebuildTree() = 0;
};

}  // namespace kt

#define IModuleForm_iid "{49ABFB68-728E-467A-95FF-FA0C042DD4B4}"
Q_DECLARE_INTERFACE(kt::IModuleForm, IModuleForm_iid)
