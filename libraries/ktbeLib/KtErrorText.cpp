/*
 * Finds known phrases of the system libraries inside a text and sets a Chinese sentence in front
 * of them. Short error texts and whole messages are matched against one table, searched from the
 * top, so the first entry whose fragment occurs decides even when a later one would match too.
 * Nothing is kept between calls, and a text without a match is no error: it gets a general
 * sentence or comes back unchanged.
 */
#include "libraries/ktbeLib/KtErrorText.h"

namespace kt {

namespace {

struct Known {
    const char *fragment;  // matched case-insensitively anywhere in the text
    const char *sentence;  // UTF-8
};

// Most specific first.
const Known kKnown[] = {
    {"Connection refused", "服务器没有在该地址上运行，或拒绝了连接"},
    {"Host not found", "找不到该服务器的地址，请检查服务器名称是否写对"},
    {"Name or service not known", "找不到该服务器的地址，请检查服务器名称是否写对"},
    {"Network is unreachable", "本机网络不通"},
    {"No route to host", "网络上找不到通往该服务器的路径"},
    {"connection timed out", "连接服务器超时"},
    {"Connection timed out", "连接服务器超时"},
    {"Connection reset", "连接被服务器中断"},
    {"Broken pipe", "连接被服务器中断"},
    {"end of stream", "服务器关闭了连接"},
    {"certificate verify failed", "服务器的证书无法验证，请确认服务器地址与证书相符，或请管理员提供证书文件"},
    {"wrong version number", "服务器不是以 HTTPS 方式运行，请检查地址是 http:// 还是 https://"},
    {"asio.ssl", "与服务器建立加密连接失败"},
    {"TLS", "与服务器建立加密连接失败"},
    {"Read-only file system", "该文件所在的磁盘只能读不能写"},
    {"attempt to write a readonly database", "数据库文件只能读不能写"},
    {"Permission denied", "没有访问该文件的权限"},
    {"unable to open database file", "无法打开数据库文件，请检查文件夹是否存在、是否有读写权限"},
    {"No such file or directory", "找不到该文件或文件夹"},
    {"No space left on device", "磁盘已满"},
    {"database is locked", "数据库正被其他程序使用"},
    {"disk I/O error", "读写磁盘时出错"},
};

}  // namespace

QString systemErrorSentence(const QString &libraryText)
{
    for (const Known &k : kKnown)
        if (libraryText.contains(QLatin1String(k.fragment), Qt::CaseInsensitive))
            return QString::fromUtf8(k.sentence);
    return {};
}

QString explainSystemError(const QString &libraryText)
{
    // Trimmed before the test, so that blank input gives an empty answer and not a sentence with
    // empty parentheses.
    const QString text = libraryText.trimmed();
    if (text.isEmpty())
        return {};
    const QString sentence = systemErrorSentence(text);
    return (sentence.isEmpty() ? QStringLiteral("系统报告了错误") : sentence) + QStringLiteral("（") + text +
           QStringLiteral("）");
}

QString explainLibraryWords(const QString &message)
{
    for (const Known &k : kKnown) {
        const QString fragment = QLatin1String(k.fragment);
        const qsizetype at = message.indexOf(fragment, 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        // The library's words: the run of Latin text around the fragment.
        auto latin = [](QChar c) { return c.unicode() < 0x80 && c != QLatin1Char('\n'); };
        // Widens the match to the whole ASCII run: in "连接失败：Connection refused." the full-width
        // colon stops it on the left, the end of the text on the right.
        qsizetype from = at, to = at + fragment.size();
        while (from > 0 && latin(message.at(from - 1)))
            --from;
        while (to < message.size() && latin(message.at(to)))
            ++to;
        while (from < to && (message.at(from).isSpace() || message.at(from) == QLatin1Char(':')))
            ++from;
        // A closing full stop stays outside the parentheses: mid(to) below puts it back, so the
        // example ends in "（Connection refused）.".
        while (to > from && (message.at(to - 1).isSpace() || message.at(to - 1) == QLatin1Char('.')))
            --to;
        if (from > 0 && message.at(from - 1) == QChar(0xFF08))  // "（": explained already
            return message;
        return message.left(from) + QString::fromUtf8(k.sentence) + QStringLiteral("（") +
               message.mid(from, to - from) + QStringLiteral("）") + message.mid(to);
    }
    return message;
}

}  // namespace kt
