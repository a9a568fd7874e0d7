/*
 * Edits a list of lines and tells observers about it. Each mutator first writes m_lines and then
 * calls changed(), so observers see the finished list. While m_updateCount is above zero,
 * changed() just sets m_pendingChange, and the outermost EndUpdate turns that mark into a single
 * notification. BeginUpdate and EndUpdate must therefore be paired, or observers stay silent.
 */
#include "platform/core/TStrings.h"

#include <algorithm>

namespace kt {

// Observers, update nesting and a pending change stay with the target; just the lines are taken
// over. Self-assignment notifies nobody.
TStrings &TStrings::operator=(const TStrings &o)
{
    if (this != &o) {
        m_lines = o.m_lines;
        changed();
    }
    return *this;
}

// The index must lie in 0 to Count() - 1; there is no check here.
void TStrings::Put(int i, const QString &s)
{
    m_lines[i] = s;
    changed();
}

int TStrings::Add(const QString &s)
{
    m_lines.append(s);
    changed();
    return Count() - 1;
}

void TStrings::Insert(int i, const QString &s)
{
    m_lines.insert(i, s);
    changed();
}

void TStrings::Delete(int i)
{
    m_lines.removeAt(i);
    changed();
}

void TStrings::Clear()
{
    if (m_lines.isEmpty())
        return;
    m_lines.clear();
    changed();
}

void TStrings::Assign(const QStringList &lines)
{
    m_lines = lines;
    changed();
}

void TStrings::SetText(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    // One trailing break is dropped, not more: "a\n\n" gives a and an empty line, "\n" gives one
    // empty line, and an empty text gives none.
    m_lines = t.isEmpty() && text.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    changed();
}

QString TStrings::DelimitedText(QChar delimiter, QChar quote) const
{
    QStringList out;
    out.reserve(m_lines.size());
    for (const QString &line : m_lines) {
        const bool needsQuote = line.contains(delimiter) || line.contains(quote) || line.contains(QLatin1Char(' '))
            || line.contains(QLatin1Char('\n'));
        if (needsQuote) {
            QString q = line;
            q.replace(quote, QString(quote) + quote);
            out << QString(quote) + q + quote;
        } else {
            out << line;
        }
    }
    return out.join(delimiter);
}

void TStrings::SetDelimitedText(const QString &text, QChar delimiter, QChar quote)
{
    QStringList out;
    if (!text.isEmpty()) {
        QString cur;
        bool inQuote = false;
        // Blanks are kept, and a quote may open in the middle of a piece: a b,c"d,e" gives the
        // lines a b and cd,e.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (inQuote) {
                if (c == quote) {
                    if (i + 1 < text.size() && text[i + 1] == quote) {
                        cur += quote;
                        ++i;
                    } else {
                        inQuote = false;
                    }
                } else {
                    cur += c;
                }
            } else if (c == quote) {
                inQuote = true;
            } else if (c == delimiter) {
                out << cur;
                cur.clear();
            } else {
                cur += c;
            }
        }
        out << cur;
    }
    m_lines = out;
    changed();
}

void TStrings::EndUpdate()
{
    if (m_updateCount == 0)
        return;
    if (--m_updateCount == 0 && m_pendingChange) {
        // Cleared before notifying, so an observer that opens its own update starts without a
        // stale mark.
        m_pendingChange = false;
        changed();
    }
}

int TStrings::addObserver(std::function<void()> onChange)
{
    const int id = m_nextObserver++;
    m_observers.emplace_back(id, std::move(onChange));
    return id;
}

void TStrings::removeObserver(int id)
{
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [id](const auto &p) { return p.first == id; }),
                      m_observers.end());
}

void TStrings::changed()
{
    if (m_updateCount > 0) {
        m_pendingChange = true;
        return;
    }
    // Copy: an observer may remove itself while being told.
    const auto observers = m_observers;
    // An observer removed by another during this round is still called from the copy; one added
    // now is first called on the next change.
    for (const auto &o : observers)
        o.second();
}

}  // namespace kt
