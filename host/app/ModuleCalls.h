#pragma once
// What the host calls in the distributor-subject module: its export
// Show_XSSKM, the window message 1594 and the window's host interface
// IModuleForm. Everything else of the module is reached through these.

#include <QString>
#include <QtGlobal>

class QLibrary;
class QWidget;

// Show_XSSKM of the loaded module: the new container window (not shown), or
// null with *error set when the module has no such export or gives no
// window.
QWidget *showXsskm(QLibrary *module, QString *error);

// Message 1594 with 9999 and `code` (the account set's code) to a module
// window; false when the window does not take the message.
bool sendAccountSetMessage(QWidget *window, qint64 code);
bool canSendAccountSetMessage(QWidget *window);

// RebuildTree through the window's IModuleForm; false when it has none.
bool callRebuildTree(QWidget *window);
bool canRebuildTree(QWidget *window);
