/*
 * Shows message boxes with flags in the style of the Windows MessageBox call and returns the id of
 * the chosen button. A request goes to the presenter in g_presenter or, when that is null, to a
 * default one that builds a QMessageBox. The default one takes buttons, default and escape choice
 * from the flags and breaks the text itself, between phrases where it can. Another presenter can
 * be put in its place, also for a scope; it is not owned and must outlive its use.
 */
#include "libraries/ktLib/Ktwinutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace kt {

namespace {

QMessageBoxPresenter &defaultPresenter()
{
    static QMessageBoxPresenter presenter;
    return presenter;
}

MsgBoxPresenter *g_presenter = nullptr;

// Ties a button to its id, so the answer can be read from the button whatever text it shows.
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

// ---- line breaking for the default box ----
//
// A message is cut into units that never break inside: one Chinese
// character, or one Latin word or number, each with the punctuation that
// may not be parted from it (closing marks after, opening marks before)
// and the blanks after it. Units form phrases, which end after phrase
// punctuation or a blank.

bool isWideChar(QChar c)
{
    // The ranges also cover wide punctuation such as U+3002, so splitUnits has to test for marks
    // first. Surrogates count as wide, which makes a surrogate pair a unit of its own.
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
           (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

bool isClosingMark(QChar c)
{
    static const QString marks = QStringLiteral(u"，。、；：？！）」』”’》〉】〕…—,.;:?!)]}%");
    return marks.contains(c);
}

bool isOpeningMark(QChar c)
{
    static const QString marks = QStringLiteral(u"（「『“‘《〈【〔([{");
    return marks.contains(c);
}

// A unit that trimming shortens carries a blank and so ends a phrase. Otherwise its last character
// decides: "end." ends one, "3.14" does not.
bool endsPhrase(const QString &unit)
{
    static const QString marks = QStringLiteral(u"，。、；：？！,.;:?!");
    const QString t = unit.trimmed();
    return unit.size() != t.size() || (!t.isEmpty() && marks.contains(t.back()));
}

struct Unit {
    QString text;
    bool phraseEnd = false;
};

// Closing marks and blanks join the unit before them, opening marks wait for the character after
// them. "请按（确定）。" gives 请, 按, （确 and 定）。, of which the last ends a phrase.
QList<Unit> splitUnits(const QString &paragraph)
{
    QList<Unit> units;
    QString pendingOpen;
    qsizetype i = 0;
    const qsizetype n = paragraph.size();
    while (i < n) {
        const QChar c = paragraph.at(i);
        if (c.isSpace() || isClosingMark(c)) {
            // At the very start there is no unit to join, so an empty one takes the mark or blank.
            if (units.isEmpty())
                units.append({QString()});
            units.last().text += c;
            ++i;
            continue;
        }
        if (isOpeningMark(c)) {
            pendingOpen += c;
            ++i;
            continue;
        }
        QString word = pendingOpen;
        pendingOpen.clear();
        if (isWideChar(c)) {
            word += c;
            ++i;
            if (c.isHighSurrogate() && i < n && paragraph.at(i).isLowSurrogate())
                word += paragraph.at(i++);
        } else {
            // A Latin word or number with the marks inside and after it.
            while (i < n && !paragraph.at(i).isSpace() && !isWideChar(paragraph.at(i)) &&
                   !isOpeningMark(paragraph.at(i)))
                word += paragraph.at(i++);
        }
        units.append({word});
    }
    if (!pendingOpen.isEmpty())
        units.append({pendingOpen});
    // Done last, because marks and blanks are still added to a unit after it is made.
    for (Unit &u : units)
        u.phraseEnd = endsPhrase(u.text);
    return units;
}

// A line as shown: its units without the blanks at its end.
QString lineText(const QList<Unit> &line)
{
    QString t;
    for (const Unit &u : line)
        t += u.text;
    while (!t.isEmpty() && t.back().isSpace())
        t.chop(1);
    return t;
}

int lineWidth(const QFontMetrics &fm, const QList<Unit> &line)
{
    return fm.horizontalAdvance(lineText(line));
}

// Characters that count for the length of a line (punctuation and blanks
// do not).
int letterCount(const QList<Unit> &line)
{
    int n = 0;
    for (const Unit &u : line)
        for (QChar c : u.text)
            if (c.isLetterOrNumber())
                ++n;
    return n;
}

// Fills lines greedily, phrase by phrase. A phrase that no longer fits starts a new line; one too
// long for a line of its own goes on from the current line, unit by unit. A unit wider than
// maxWidth still gets a line, since units are not broken.
QList<QList<Unit>> breakParagraph(const QList<Unit> &units, const QFontMetrics &fm, int maxWidth)
{
    QList<QList<Unit>> lines;
    QList<Unit> line;
    auto fits = [&](const QList<Unit> &l) { return lineWidth(fm, l) <= maxWidth; };
    qsizetype i = 0;
    while (i < units.size()) {
        qsizetype end = i;
        while (end < units.size() && !units.at(end).phraseEnd)
            ++end;
        end = std::min(end + 1, units.size());
        const QList<Unit> phrase = units.mid(i, end - i);
        QList<Unit> joined = line + phrase;
        if (line.isEmpty() ? fits(phrase) : fits(joined)) {
            line = joined;
        } else if (fits(phrase)) {
            lines.append(line);
            line = phrase;
        } else {
            // A phrase longer than a line: fill unit by unit.
            for (const Unit &u : phrase) {
                QList<Unit> with = line;
                with.append(u);
                if (line.isEmpty() || fits(with)) {
                    line = with;
                } else {
                    lines.append(line);
                    line = {u};
                }
            }
        }
        i = end;
    }
    if (!line.isEmpty())
        lines.append(line);

    // No lonely last character: the last line takes the end of the line
    // before it, back to a phrase start where that leaves the line before
    // at least half full, else just enough units for two characters.
    if (lines.size() >= 2 && letterCount(lines.last()) < 2 && lines.last().size() < 2) {
        QList<Unit> &prev = lines[lines.size() - 2];
        QList<Unit> &last = lines.last();
        qsizetype cut = -1;
        // Finds where the last phrase of the line before starts. With 10 units and a start at 6,
        // units 6 to 9 move down if they fit; a start at 3 would leave too little, so just the
        // last unit moves.
        for (qsizetype k = prev.size() - 1; k > 0; --k) {
            if (prev.at(k - 1).phraseEnd) {
                cut = k;
                break;
            }
        }
        auto moved = [&](qsizetype from) { return prev.mid(from) + last; };
        if (cut > 0 && cut >= prev.size() / 2 && lineWidth(fm, moved(cut)) <= maxWidth) {
            last = moved(cut);
            prev = prev.mid(0, cut);
        } else if (prev.size() >= 2) {
            last = moved(prev.size() - 1);
            prev.removeLast();
        }
    }
    return lines;
}

}  // namespace

// Line breaks in the text are kept and a carriage return before them is dropped: "a\r\n\r\nb"
// gives "a", "" and "b" if the width allows.
QStringList msgBoxLines(const QString &text, const QFontMetrics &metrics, int maxWidth)
{
    QStringList out;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString p = paragraph;
        if (p.endsWith(QLatin1Char('\r')))
            p.chop(1);
        const QList<Unit> units = splitUnits(p);
        if (units.isEmpty()) {
            out.append(QString());
            continue;
        }
        for (const QList<Unit> &line : breakParagraph(units, metrics, std::max(1, maxWidth)))
            out.append(lineText(line));
    }
    return out;
}

QString msgBoxButtonText(int buttonId)
{
    switch (buttonId) {
    case IDOK: return QStringLiteral(u"确定");
    case IDCANCEL: return QStringLiteral(u"取消");
    case IDABORT: return QStringLiteral(u"中止");
    case IDRETRY: return QStringLiteral(u"重试");
    case IDIGNORE: return QStringLiteral(u"忽略");
    case IDYES: return QStringLiteral(u"是");
    case IDNO: return QStringLiteral(u"否");
    }
    return QString();
}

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

// The default field counts along the order of msgBoxButtons: for MB_YESNO, 1 means IDNO, while 3
// is past the end and falls back to IDYES.
int msgBoxDefaultButton(int flags)
{
    const QList<int> buttons = msgBoxButtons(flags);
    const int n = (flags & MB_DEFMASK) >> 8;
    return n < buttons.size() ? buttons.at(n) : buttons.first();
}

// The answer for a box closed without a choice: Cancel if there is one, else No, else the single
// button, so a plain OK box gives IDOK.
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
    // Keeps Qt from reading a text with angle brackets as markup.
    box->setTextFormat(Qt::PlainText);
    // Qt's box wraps a text wider than about half the screen at any
    // character; lines narrower than that stay as they are broken here.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    // A screen 1920 wide gives 500 - 110 = 390, one 800 wide gives 290, and one 600 wide gives
    // 190, raised to 200.
    const int maxWidth = std::clamp(std::min(screenWidth / 2, 500) - 110, 200, 400);
    box->setText(msgBoxLines(text, QFontMetrics(box->font()), maxWidth).join(QLatin1Char('\n')));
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
        b->setText(msgBoxButtonText(id));
        b->setProperty(ButtonIdProperty, id);
        if (id == defaultId)
            box->setDefaultButton(b);
        if (id == escapeId)
            box->setEscapeButton(b);
    }
    return box;
}

// Without a matching button the escape button's id is the answer, and IDCANCEL when the box has
// none. The pointer is compared, not dereferenced.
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

// Ignores the labels, so a presenter that implements just show still answers labelled requests.
int MsgBoxPresenter::showLabelled(const QString &text, const QString &caption, int flags,
                                  const QList<QPair<int, QString>> &)
{
    return show(text, caption, flags);
}

int QMessageBoxPresenter::showLabelled(const QString &text, const QString &caption, int flags,
                                       const QList<QPair<int, QString>> &labels)
{
    std::unique_ptr<QMessageBox> box = buildMessageBox(text, caption, flags, QApplication::activeWindow());
    // Labels for ids the box does not have are passed over; if an id is listed twice, the later
    // label stays.
    for (QAbstractButton *b : box->buttons())
        for (const auto &[id, label] : labels)
            if (b->property("ktButtonId").toInt() == id)
                b->setText(label);
    box->exec();
    return buttonId(*box, box->clickedButton());
}

// Notes the call, then answers without a box: first the queued answers in order, then
// m_defaultAnswer, where 0 means none is set, then the default button of the flags. With an empty
// queue and 0, MB_YESNO gives IDYES.
int RecordingMsgBoxPresenter::show(const QString &text, const QString &caption, int flags)
{
    m_calls.append({text, caption, flags});
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    return m_defaultAnswer != 0 ? m_defaultAnswer : msgBoxDefaultButton(flags);
}

// Remembers the raw pointer, so a null, meaning the default presenter, comes back as null. Nested
// scopes must end in reverse order, or an outer presenter is put back too early.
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

int ktMsgBoxLabelled(const QString &text, const QString &caption, int flags, const QList<QPair<int, QString>> &labels)
{
    return msgBoxPresenter()->showLabelled(text, caption, flags, labels);
}

// Unlike the ?: operator, both values are evaluated before the call, whichever one is returned.
Variant IIF(bool cond, const Variant &a, const Variant &b)
{
    return cond ? a : b;
}

}  // namespace kt
