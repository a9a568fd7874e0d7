/*
 * Looks up one key by opening the file, decoding all of it to text and scanning that line by line;
 * both public overloads share this scan. The text overload hands the found string on, while the
 * integer overload checks and converts it first. The caller's variable is written as the last
 * step, so a default put there beforehand survives a failure.
 */
#include "libraries/ktLib/Ktiniutils.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace kt {

namespace {

QString decodeIni(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        QString s = dec(bytes);
        // A mark left in the text would stick to the first line, and "[a]" would then not be seen
        // as a section header.
        if (s.startsWith(QChar(0xFEFF)))
            s.remove(0, 1);
        return s;
    }
    QString s = QString::fromUtf8(bytes);
    if (s.startsWith(QChar(0xFEFF)))
        s.remove(0, 1);
    return s;
}

bool lookup(const QString &fileName, const QString &section, const QString &key, QString *out)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = decodeIni(f.readAll());
    const QString wantSection = section.trimmed();
    const QString wantKey = key.trimmed();
    bool inSection = false;
    bool sectionSeen = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();  // also drops the '\r' of "\r\n"
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // A missing "]" is tolerated: "[abc" gives "abc". For "[ab] x", close is 3, so two
            // characters are taken and the rest is ignored.
            const qsizetype close = line.indexOf(u']');
            const QStringView name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
            if (sectionSeen && inSection)
                return false;  // only the first matching section counts
            inSection = name.compare(wantSection, Qt::CaseInsensitive) == 0;
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(wantKey, Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = line.mid(eq + 1).trimmed();
        // The size test keeps a lone quote as it is. One pair is removed, and blanks inside it
        // stay.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        *out = value.toString();
        return true;
    }
    return false;
}

}  // namespace

bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, QString &value)
{
    QString v;
    if (!lookup(fileName, section, key, &v))
        return false;
    value = v;
    return true;
}

bool ReadIniValue(const QString &fileName, const QString &section, const QString &key, int &value)
{
    QString text;
    if (!lookup(fileName, section, key, &text))
        return false;
    text = text.trimmed();
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return false;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return false;
    }
    bool ok = false;
    // The wider type lets "3000000000" convert and then fail the range test instead of wrapping.
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = int(v);
    return true;
}

}  // namespace kt
