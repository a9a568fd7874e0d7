#include "libraries/ktLib/Ktwinutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kt {

namespace {

QMessageBoxPresenter &defaultPresenter()
{
    static QMessageBoxPresenter presenter;
    return presenter;
}

MsgBoxPresenter *g_presenter = nullptr;

constexpr const char *ButtonIdProperty = "ktButtonId";

QMessageBox::StandardButton standardButton(int id)
{
    switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

}  // namespace

QList<int> msgBoxButtons(int flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};  // MB_OK and unknown groups
    }
}

int msgBoxDefaultButton(int flags)
{
    const QList<int> buttons = msgBoxButtons(flags);
    const int n = (flags & MB_DEFMASK) >> 8;
    return n < buttons.size() ? buttons.at(n) : buttons.first();
}

int msgBoxEscapeButton(int flags)
{
    const QList<int> buttons = msgBoxButtons(flags);
    if (buttons.contains(IDCANCEL))
        return IDCANCEL;
    if (buttons.contains(IDNO))
        return IDNO;
    if (buttons.size() == 1)
        return buttons.first();
    return IDIGNORE;  // abort/retry/ignore: the harmless choice
}

MsgBoxPresenter::~MsgBoxPresenter() = default;

void setMsgBoxPresenter(MsgBoxPresenter *presenter)
{
    g_presenter = presenter;
}

MsgBoxPresenter *msgBoxPresenter()
{
    return g_presenter ? g_presenter : &defaultPresenter();
}

std::unique_ptr<QMessageBox> QMessageBoxPresenter::buildMessageBox(const QString &text, const QString &caption,
                                                                   int flags, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
    }
    const int defaultId = msgBoxDefaultButton(flags);
    const int escapeId = msgBoxEscapeButton(flags);
    for (int id : msgBoxButtons(flags)) {
        QPushButton *b = box->addButton(standardButton(id));
        b->setProperty(ButtonIdProperty, id);
        if (id == defaultId)
            box->setDefaultButton(b);
        if (id == escapeId)
            box->setEscapeButton(b);
    }
    return box;
}

int QMessageBoxPresenter::buttonId(const QMessageBox &box, const void *clickedButton)
{
    for (QAbstractButton *b : box.buttons()) {
        if (b == clickedButton)
            return b->property(ButtonIdProperty).toInt();
    }
    if (QAbstractButton *esc = box.escapeButton())
        return esc->property(ButtonIdProperty).toInt();
    return IDCANCEL;
}

int QMessageBoxPresenter::show(const QString &text, const QString &caption, int flags)
{
    std::unique_ptr<QMessageBox> box = buildMessageBox(text, caption, flags, QApplication::activeWindow());
    box->exec();
    return buttonId(*box, box->clickedButton());
}

int RecordingMsgBoxPresenter::show(const QString &text, const QString &caption, int flags)
{
    m_calls.append({text, caption, flags});
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    return m_defaultAnswer != 0 ? m_defaultAnswer : msgBoxDefaultButton(flags);
}

ScopedMsgBoxPresenter::ScopedMsgBoxPresenter(MsgBoxPresenter *presenter) : m_previous(g_presenter)
{
    setMsgBoxPresenter(presenter);
}

ScopedMsgBoxPresenter::~ScopedMsgBoxPresenter()
{
    setMsgBoxPresenter(m_previous);
}

int ktMsgBox(const QString &text, const QString &caption, int flags)
{
    return msgBoxPresenter()->show(text, caption, flags);
}

Variant IIF(bool cond, const Variant &a, const Variant &b)
{
    return cond ? a : b;
}

}  // namespace kt
