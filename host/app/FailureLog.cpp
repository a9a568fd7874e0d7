/*
 * Logs a message box before showing it. The presenter that install sets passes each box to
 * logMessageBox, then to the ordinary box, whose result it returns.
 */
#include "FailureLog.h"

#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/core/Log.h"

namespace {

class LoggingPresenter : public kt::MsgBoxPresenter {
public:
    int show(const QString &text, const QString &caption, int flags) override
    {
        FailureLog::logMessageBox(text, caption, flags);
        return m_box.show(text, caption, flags);
    }

private:
    kt::QMessageBoxPresenter m_box;
};

}  // namespace

namespace FailureLog {

void install()
{
    // Static because setMsgBoxPresenter gets only its address, which must stay valid after install
    // returns.
    static LoggingPresenter presenter;
    kt::log::setProgram(QStringLiteral("kt-host"));
    kt::log::setAlsoToSyslog(true);
    kt::setMsgBoxPresenter(&presenter);
}

void logMessageBox(const QString &text, const QString &caption, int flags)
{
    const int icon = flags & 0xF0;
    if (icon != kt::MB_ICONERROR && icon != kt::MB_ICONWARNING)
        return;
    QString line = caption.isEmpty() ? text : QStringLiteral("「%1」%2").arg(caption, text);
    // Asked for after the icon test, so boxes that are not logged leave the stored failure
    // untaken.
    const QString detail = ktbeTakeLastFailure();
    if (!detail.isEmpty())
        line += QStringLiteral("（%1）").arg(detail);
    kt::log::write(icon == kt::MB_ICONERROR ? kt::log::Level::Error : kt::log::Level::Warning, line);
}

}  // namespace FailureLog
