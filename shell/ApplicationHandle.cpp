/*
 * Keeps the handle as a dynamic property of the Qt application object, so setting it before that
 * object exists does nothing; a value that does not convert to an integer reads as the process id.
 */
#include "shell/ApplicationHandle.h"

#include <QCoreApplication>
#include <QVariant>

#include <unistd.h>

namespace kt {

qint64 ktApplicationHandle()
{
    if (const QCoreApplication *app = QCoreApplication::instance()) {
        const QVariant v = app->property(ApplicationHandleProperty);
        bool ok = false;
        const qint64 h = v.toLongLong(&ok);
        if (v.isValid() && ok)
            return h;
    }
    return qint64(getpid());
}

void setKtApplicationHandle(qint64 handle)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(ApplicationHandleProperty, handle);
}

}  // namespace kt
