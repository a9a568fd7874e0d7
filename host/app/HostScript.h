#pragma once
// Scripted use of the host window (kt-host --script FILE): for tests and
// demonstrations that drive the real window as a user would, without a
// display. One command a line, words split by blanks, a text argument takes
// the rest of the line; '#' starts a comment. Objects are found by their
// objectName, in the modal window first, then in every top-level window.
//
//   wait NAME [SECONDS]       until a visible widget NAME exists (default 20 s)
//   gone NAME [SECONDS]       until no visible widget NAME exists
//   trigger NAME              runs the action NAME (after the idle update);
//                             fails when it is disabled
//   click NAME                clicks the button NAME; fails when disabled
//   set NAME TEXT             an edit's text, a combo's item, or the
//                             published property "Value"
//   select VIEW TEXT          makes the row of VIEW with a cell TEXT current
//   expect NAME PROP VALUE    until property PROP of NAME reads VALUE (5 s)
//   has NAME PROP TEXT        until property PROP of NAME contains TEXT (5 s)
//   rows VIEW N [SECONDS]     until VIEW shows N rows (default 5 s)
//   current VIEW TEXT         until the current row of VIEW has a cell TEXT (5 s)
//   file PATH [SECONDS]       until the file PATH exists (default 20 s): a
//                             test's signal to go on
//   width VIEW TITLE N        drags the border of VIEW's column TITLE to N pixels
//   move VIEW TITLE PLACE     drags VIEW's column TITLE by its title to PLACE (0: first)
//   columns VIEW TEXT         until VIEW's shown columns read TEXT, each
//                             "title:width", joined by "," (5 s)
//   answer ID...              answers for the next message boxes (1 OK,
//                             2 Cancel, 6 Yes, 7 No); unanswered boxes get
//                             their escape button. Every box is printed.
//   book CODE                 the menu's account-set choice (message 1594)
//   rebuild                   the menu's RebuildTree
//   open                      the menu's 销售商科目
//   shot FILE                 PNG of the modal window, else the main window
//   quit                      the menu's 退出
// A failing command prints "kt-host: script line N: ..." and ends the host
// with exit status 3.

#include <QObject>
#include <QStringList>

#include <memory>

class HostWindow;

class HostScript : public QObject {
    Q_OBJECT
public:
    // false with *error when the file cannot be read.
    static std::unique_ptr<HostScript> load(const QString &file, QString *error);
    ~HostScript() override;
    // Runs the commands from the event loop, one after the other, from the
    // login on. Commands on the main window wait until setWindow.
    void start();
    void setWindow(HostWindow *window) { m_window = window; }
    bool failed() const { return m_failed; }

private:
    HostScript() = default;
    enum class Step { Done, Again, Fail };
    void next();
    Step run(const QStringList &words, const QString &line, QString *why);
    void fail(const QString &why);

    struct Presenter;
    QStringList m_lines;
    int m_line = 0;
    qint64 m_deadline = 0;  // of the command being retried, ms since epoch
    HostWindow *m_window = nullptr;
    std::unique_ptr<Presenter> m_presenter;
    bool m_failed = false;
};
