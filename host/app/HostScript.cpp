/*
 * Drives the host's windows from a text file, one command per line. load reads the lines and
 * installs a presenter that answers message boxes without showing them; start queues next, which
 * passes the current line to run and then advances, tries again or fails according to the Step
 * returned. Every further step comes from a timer, not a blocking loop, so the script goes on
 * inside the event loop of a modal dialog that an earlier command opened. m_line and m_deadline
 * carry the progress between these calls.
 */
#include "HostScript.h"

#include "FailureLog.h"
#include "HostWindow.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "platform/vcl/Actions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPointer>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Serves both as the interval between tries of a waiting command and as the pause after a finished
// one.
constexpr int kPollMs = 20;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Where objects are looked for: the modal window first, then the others.
QList<QWidget *> searchRoots()
{
    QList<QWidget *> roots;
    if (QWidget *m = QApplication::activeModalWidget())
        roots << m;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !roots.contains(w))
            roots << w;
    return roots;
}

// Returns the first match in the order of searchRoots, or null. visibleOnly counts for widgets
// only; for a QAction the test is compiled out.
template <class T>
T *find(const QString &name, bool visibleOnly)
{
    for (QWidget *root : searchRoots()) {
        QList<T *> found;
        // findChildren looks at descendants only, so the root itself has to be compared
        // separately.
        if (root->objectName() == name)
            if (T *t = qobject_cast<T *>(root))
                found << t;
        found += root->findChildren<T *>(name);
        for (T *t : found) {
            if constexpr (std::is_base_of_v<QWidget, T>) {
                if (visibleOnly && !t->isVisible())
                    continue;
            }
            return t;
        }
    }
    return nullptr;
}

// The line after its first n words, inner blanks kept.
QString tail(const QString &line, int n)
{
    // Each round skips blanks and then one word. For "set edName  a  b" and n = 2 the rest is "a
    // b", with its double blank; splitting and joining the words would lose it. With too few words
    // the result is empty.
    qsizetype i = 0;
    for (int k = 0; k < n; ++k) {
        while (i < line.size() && line[i].isSpace())
            ++i;
        while (i < line.size() && !line[i].isSpace())
            ++i;
    }
    return line.mid(i).trimmed();
}

QString shown(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

}  // namespace

// Takes the place of the real box while a script runs, so no box stops the script to wait for a
// user.
struct HostScript::Presenter : kt::MsgBoxPresenter {
    // Button ids, used up from the front, one for each box; when none is left, show returns the
    // box's escape button.
    QList<int> answers;
    int show(const QString &text, const QString &caption, int flags) override
    {
        FailureLog::logMessageBox(text, caption, flags);
        const int id = answers.isEmpty() ? kt::msgBoxEscapeButton(flags) : answers.takeFirst();
        std::fprintf(stderr, "kt-host: message box 「%s」 (%d): %s -> %d\n", qPrintable(caption), flags,
                     qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))), id);
        return id;
    }
};

// On failure returns null with *error set and leaves the current presenter alone. On success the
// presenter is in place before start is called, and it lives as long as the returned object.
std::unique_ptr<HostScript> HostScript::load(const QString &file, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the script %1: %2").arg(file, f.errorString());
        return nullptr;
    }
    std::unique_ptr<HostScript> s(new HostScript);
    // A newline at the end of the file gives one more, empty line, which next skips.
    s->m_lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    s->m_presenter = std::make_unique<Presenter>();
    kt::setMsgBoxPresenter(s->m_presenter.get());
    return s;
}

// The installed pointer would dangle once m_presenter is gone, so it is taken back, but only if no
// other presenter has replaced it since.
HostScript::~HostScript()
{
    if (kt::msgBoxPresenter() == m_presenter.get())
        kt::setMsgBoxPresenter(nullptr);
}

void HostScript::start()
{
    m_line = 0;
    m_deadline = 0;
    // Returns before the first command has run; that waits for the event loop.
    QTimer::singleShot(0, this, &HostScript::next);
}

// Ends the script: no new timer is set after this, and the event loop is told to exit with code 3.
// m_line counts from zero, hence the + 1 in the message.
void HostScript::fail(const QString &why)
{
    std::fprintf(stderr, "kt-host: script line %d (%s): %s\n", m_line + 1, qPrintable(m_lines.value(m_line).trimmed()),
                 qPrintable(why));
    m_failed = true;
    QCoreApplication::exit(3);
}

// Handles at most one command per call; blank and comment lines are passed over in the same call.
// After the last line no timer is set, and the application goes on running unless the script
// closed it.
void HostScript::next()
{
    while (m_line < m_lines.size()) {
        QString text = m_lines[m_line];
        // A # starts a comment anywhere in the line, so no argument can contain one.
        const qsizetype hash = text.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            text.truncate(hash);
        text = text.trimmed();
        if (text.isEmpty()) {
            ++m_line;
            continue;
        }
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString why;
        const Step s = run(words, text, &why);
        if (s == Step::Fail)
            return fail(why);
        if (s == Step::Again) {
            // The command has just been tried once more, so the limit applies only after a failed
            // try. A zero deadline means no limit.
            if (m_deadline && nowMs() > m_deadline)
                return fail(why.isEmpty() ? QStringLiteral("timed out") : why);
            QTimer::singleShot(kPollMs, this, &HostScript::next);
            return;
        }
        // Must be cleared here, since retryFor keeps a deadline that is already set and the next
        // command would inherit this one.
        m_deadline = 0;
        ++m_line;
        // Let what the command started (a dialog, a reload) run first.
        QTimer::singleShot(kPollMs, this, &HostScript::next);
        return;
    }
}

// line is already trimmed and free of comments, and w has at least one word. Done moves on, Again
// repeats the same line later, Fail stops the script; why holds the reason for the last two.
HostScript::Step HostScript::run(const QStringList &w, const QString &line, QString *why)
{
    const QString rest = tail(line, 2);  // the text argument
    const QString cmd = w[0];
    const QString name = w.value(1);
    // Called again on every try, but only the first sets the deadline. With "wait dlgMain 2" the
    // limit stays two seconds after the first try instead of moving along with each one.
    auto retryFor = [&](int seconds) {
        if (!m_deadline)
            m_deadline = nowMs() + seconds * 1000;
    };
    // One test serves both: wait is done when the widget is present, gone when it is not. The
    // third word is the limit in seconds, 20 by default.
    if (cmd == QLatin1String("wait") || cmd == QLatin1String("gone")) {
        retryFor(w.size() > 2 ? w[2].toInt() : 20);
        const bool present = find<QWidget>(name, true) != nullptr;
        if (present == (cmd == QLatin1String("wait")))
            return Step::Done;
        *why = QStringLiteral("%1 %2").arg(name, present ? QStringLiteral("is still shown") : QStringLiteral("did not appear"));
        return Step::Again;
    }
    if (cmd == QLatin1String("trigger")) {
        // Run before the lookup because the enabled state is read at once and a disabled action
        // fails without another try.
        kt::runIdleUpdates();
        QAction *a = find<QAction>(name, false);
        if (!a) {
            *why = QStringLiteral("no action %1").arg(name);
            return Step::Fail;
        }
        if (!a->isEnabled()) {
            *why = QStringLiteral("action %1 is disabled").arg(name);
            return Step::Fail;
        }
        // Queued: the action may open a modal window, whose loop runs the
        // next commands.
        QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
        return Step::Done;
    }
    // Waits up to five seconds for the button to appear, but a button that is there and disabled
    // fails immediately.
    if (cmd == QLatin1String("click")) {
        retryFor(5);
        auto *b = find<QAbstractButton>(name, true);
        if (!b) {
            *why = QStringLiteral("no button %1").arg(name);
            return Step::Again;
        }
        if (!b->isEnabled()) {
            *why = QStringLiteral("button %1 is disabled").arg(name);
            return Step::Fail;
        }
        // Queued for the same reason as trigger: a modal window opened by the click would
        // otherwise keep run from returning.
        QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        return Step::Done;
    }
    if (cmd == QLatin1String("set")) {
        QWidget *t = find<QWidget>(name, true);
        if (!t) {
            *why = QStringLiteral("no control %1").arg(name);
            return Step::Fail;
        }
        if (auto *e = qobject_cast<QLineEdit *>(t)) {
            e->setFocus();
            // insert replaces the selection; without it the new text would be added to the old.
            e->selectAll();
            e->insert(rest);  // as typing does: textEdited and textChanged
            return Step::Done;
        }
        // Tested before the combo box case, so a combo box that declares a Value property is set
        // by value and not by searching its items.
        if (t->metaObject()->indexOfProperty("Value") >= 0) {
            t->setProperty("Value", rest);
            return Step::Done;
        }
        if (auto *c = qobject_cast<QComboBox *>(t)) {
            // Picks the first item that contains the text, without regard to case.
            const int i = c->findText(rest, Qt::MatchContains);
            if (i < 0) {
                *why = QStringLiteral("%1 has no item %2").arg(name, rest);
                return Step::Fail;
            }
            c->setCurrentIndex(i);
            return Step::Done;
        }
        *why = QStringLiteral("%1 takes no text").arg(name);
        return Step::Fail;
    }
    // Only existence is tested, and the path is a single word, so it cannot contain blanks.
    if (cmd == QLatin1String("file")) {
        retryFor(w.size() > 2 ? w[2].toInt() : 20);
        if (QFileInfo::exists(name))
            return Step::Done;
        *why = QStringLiteral("no file %1").arg(name);
        return Step::Again;
    }
    if (cmd == QLatin1String("select") || cmd == QLatin1String("rows") || cmd == QLatin1String("current")) {
        // "rows grid 5 30" waits up to 30 seconds for exactly 5 rows; without the fourth word, and
        // for select and current, the limit is 5.
        retryFor(cmd == QLatin1String("rows") && w.size() > 3 ? w[3].toInt() : 5);
        auto *v = find<QAbstractItemView>(name, true);
        if (!v || !v->model()) {
            *why = QStringLiteral("no list %1").arg(name);
            return Step::Again;
        }
        QAbstractItemModel *m = v->model();
        if (cmd == QLatin1String("rows")) {
            if (w.size() > 2 && m->rowCount() == w[2].toInt())
                return Step::Done;
            *why = QStringLiteral("%1 shows %2 rows").arg(name).arg(m->rowCount());
            return Step::Again;
        }
        if (cmd == QLatin1String("current")) {
            // The row is -1 when nothing is current, which skips the loop and leads to another
            // try.
            const int r = v->currentIndex().row();
            for (int c = 0; r >= 0 && c < m->columnCount(); ++c)
                if (m->data(m->index(r, c)).toString() == rest)
                    return Step::Done;
            *why = QStringLiteral("the current row of %1 has no cell %2").arg(name, rest);
            return Step::Again;
        }
        // Takes the first cell, row by row, whose whole text equals the argument. Only top-level
        // rows are searched.
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c) {
                const QModelIndex i = m->index(r, c);
                if (m->data(i).toString() == rest) {
                    v->setFocus();
                    v->setCurrentIndex(i);
                    kt::runIdleUpdates();
                    return Step::Done;
                }
            }
        *why = QStringLiteral("%1 has no row with %2").arg(name, rest);
        return Step::Again;
    }
    // expect wants the whole property text, has only a part of it. In "expect acSave enabled
    // false" the property is enabled and the wanted text false, which shown produces from the
    // bool. Hidden widgets count too, and a widget is preferred to an action of the same name.
    if (cmd == QLatin1String("expect") || cmd == QLatin1String("has")) {
        retryFor(5);
        kt::runIdleUpdates();
        QObject *o = find<QWidget>(name, false);
        if (!o)
            o = find<QAction>(name, false);
        if (!o) {
            *why = QStringLiteral("no object %1").arg(name);
            return Step::Again;
        }
        const QString prop = w.value(2);
        const QString want = tail(line, 3);
        const QString have = shown(o->property(prop.toLatin1().constData()));
        if (cmd == QLatin1String("expect") ? have == want : have.contains(want))
            return Step::Done;
        *why = QStringLiteral("%1.%2 is \"%3\", %4 \"%5\"")
                   .arg(name, prop, have, cmd == QLatin1String("expect") ? QStringLiteral("not") : QStringLiteral("without"), want);
        return Step::Again;
    }
    if (cmd == QLatin1String("width") || cmd == QLatin1String("move") || cmd == QLatin1String("columns")) {
        retryFor(5);
        auto *v = qobject_cast<QTableView *>(find<QAbstractItemView>(name, true));
        if (!v || !v->model()) {
            *why = QStringLiteral("no table %1").arg(name);
            return Step::Again;
        }
        QHeaderView *h = v->horizontalHeader();
        QAbstractItemModel *m = v->model();
        auto title = [&](int section) { return m->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(); };
        // Compares the visible columns in their order on screen, each as title:width. Columns A of
        // 80, B hidden and C of 60 give "A:80,C:60". The local list hides the function shown
        // within this block.
        if (cmd == QLatin1String("columns")) {
            QStringList shown;
            for (int visual = 0; visual < h->count(); ++visual) {
                const int section = h->logicalIndex(visual);
                if (!v->isColumnHidden(section))
                    shown << QStringLiteral("%1:%2").arg(title(section)).arg(v->columnWidth(section));
            }
            if (shown.join(QLatin1Char(',')) == rest)
                return Step::Done;
            *why = QStringLiteral("%1 shows %2").arg(name, shown.join(QLatin1Char(',')));
            return Step::Again;
        }
        // One word only, so width and move cannot address a title with a blank in it; columns
        // compares the whole rest of the line and can.
        const QString wanted = w.value(2);
        int section = -1;
        for (int i = 0; i < h->count() && section < 0; ++i)
            if (title(i) == wanted)
                section = i;
        if (section < 0) {
            *why = QStringLiteral("%1 has no column %2").arg(name, wanted);
            return Step::Fail;
        }
        bool ok = false;
        // Pixels for width, a zero-based place on screen for move. A place beyond the end is
        // capped: 9 in a table of 4 columns becomes 3.
        const int n = w.value(3).toInt(&ok);
        if (!ok || n < 0) {
            *why = QStringLiteral("%1 needs a number").arg(cmd);
            return Step::Fail;
        }
        // What a drag with the mouse ends in: the header's own change.
        if (cmd == QLatin1String("width"))
            h->resizeSection(section, n);
        else
            h->moveSection(h->visualIndex(section), qMin(n, h->count() - 1));
        return Step::Done;
    }
    // Must stand before the command that brings up the box. After "answer 6 7" the next box gets 6
    // and the one after it 7.
    if (cmd == QLatin1String("answer")) {
        for (int i = 1; i < w.size(); ++i)
            m_presenter->answers << w[i].toInt();
        return Step::Done;
    }
    // The commands that use m_window without a test of their own. The check below makes them wait
    // up to 60 seconds for it, so a new command of that kind belongs in this list.
    static const QStringList onWindow{QStringLiteral("book"), QStringLiteral("rebuild"), QStringLiteral("open"),
                                      QStringLiteral("quit")};
    if (!m_window && onWindow.contains(cmd)) {
        retryFor(60);
        *why = QStringLiteral("the main window did not open");
        return Step::Again;
    }
    if (cmd == QLatin1String("book")) {
        if (!m_window->chooseAccountSet(name.toLongLong())) {
            *why = QStringLiteral("no module window takes the account-set message");
            return Step::Fail;
        }
        return Step::Done;
    }
    if (cmd == QLatin1String("rebuild")) {
        if (!m_window->rebuildTree()) {
            *why = QStringLiteral("no module window offers RebuildTree");
            return Step::Fail;
        }
        return Step::Done;
    }
    if (cmd == QLatin1String("open")) {
        if (!m_window->openDistributorSubjects()) {
            *why = m_window->moduleError();
            return Step::Fail;
        }
        return Step::Done;
    }
    // Prefers the modal window to the main one and writes PNG whatever the file's extension. The
    // name is the rest of the line, so it may contain blanks.
    if (cmd == QLatin1String("shot")) {
        QWidget *target = QApplication::activeModalWidget();
        if (!target)
            target = m_window;
        if (!target) {
            retryFor(60);
            *why = QStringLiteral("no window to take a picture of");
            return Step::Again;
        }
        const QString file = tail(line, 1);
        if (!target->grab().save(file, "PNG")) {
            *why = QStringLiteral("cannot write %1").arg(file);
            return Step::Fail;
        }
        std::fprintf(stdout, "kt-host: wrote %s\n", qPrintable(file));
        // Makes the line appear at once even when standard output is a pipe and therefore
        // buffered.
        std::fflush(stdout);
        return Step::Done;
    }
    if (cmd == QLatin1String("quit")) {
        // Queued so that this step finishes and next moves past the line before the window starts
        // to close.
        QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
        return Step::Done;
    }
    *why = QStringLiteral("unknown command %1").arg(cmd);
    return Step::Fail;
}
