#pragma once
// TStrings: an ordered list of text lines, as value lists, pick lists and
// dictionaries use it. Change notification can be suspended with
// BeginUpdate/EndUpdate (nesting); observers are told once when the last
// EndUpdate resumes after a change, and at once for changes made outside an
// update.
//
// Not supported: objects attached to lines, sorting, duplicates control,
// name=value access.

#include "ktdata_export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kt {

class KTDATA_EXPORT TStrings {
public:
    TStrings() = default;
    explicit TStrings(const QStringList &lines) : m_lines(lines) {}
    TStrings(const TStrings &o) : m_lines(o.m_lines) {}  // observers are not copied
    TStrings &operator=(const TStrings &o);

    int Count() const { return int(m_lines.size()); }
    QString operator[](int i) const { return m_lines.at(i); }
    QString Get(int i) const { return m_lines.at(i); }
    void Put(int i, const QString &s);
    int Add(const QString &s);
    void Insert(int i, const QString &s);
    void Delete(int i);
    void Clear();
    int IndexOf(const QString &s) const { return int(m_lines.indexOf(s)); }
    void Assign(const QStringList &lines);
    const QStringList &lines() const { return m_lines; }

    // All lines joined by "\n" (without a trailing line break), and back.
    QString Text() const { return m_lines.join(QLatin1Char('\n')); }
    void SetText(const QString &text);
    // Delimited text: lines joined by the delimiter; a line holding the
    // delimiter, a quote or a space is enclosed in double quotes with inner
    // quotes doubled. SetDelimitedText reads that form back.
    QString DelimitedText(QChar delimiter = QLatin1Char(','), QChar quote = QLatin1Char('"')) const;
    void SetDelimitedText(const QString &text, QChar delimiter = QLatin1Char(','), QChar quote = QLatin1Char('"'));

    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    int UpdateCount() const { return m_updateCount; }

    // Called after every change, or once on the last EndUpdate when changes
    // were made while suspended.
    int addObserver(std::function<void()> onChange);
    void removeObserver(int id);

private:
    void changed();

    QStringList m_lines;
    int m_updateCount = 0;
    bool m_pendingChange = false;
    int m_nextObserver = 1;
    std::vector<std::pair<int, std::function<void()>>> m_observers;
};

}  // namespace kt
