// The system libraries' words inside the product's Chinese messages: a
// Chinese sentence that says what happened and what to do, the words
// themselves only in parentheses after it.
#include "libraries/ktbeLib/KtErrorText.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The message with what is in parentheses and paths taken out has no
// English word left.
bool readsChinese(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("（[^）]*）")));
    text.remove(QRegularExpression(QStringLiteral("(/[^ ：，。）]*|https?://[^ ：，。]*)")));
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
}

}  // namespace

TEST(ErrorText, LibraryWordsBecomeChineseSentencesWithTheWordsInParentheses)
{
    struct Case {
        QString message;
        QString words;  // kept, in parentheses
    } cases[] = {
        {QStringLiteral("无法连接业务服务器 http://10.0.0.5:8780：Connection refused"), QStringLiteral("Connection refused")},
        {QStringLiteral("无法写入文件「/mnt/ro/a.xlsx」：Read-only file system"), QStringLiteral("Read-only file system")},
        {QStringLiteral("无法打开数据库文件/home/u/demo.db：unable to open database file Error opening database"),
         QStringLiteral("unable to open database file Error opening database")},
        {QStringLiteral("无法连接业务服务器 https://kt:8443：TLS: handshake: asio.ssl error"),
         QStringLiteral("TLS: handshake: asio.ssl error")},
        {QStringLiteral("与业务服务器 http://kt:8780 的连接中断：end of stream，请稍后重试"), QStringLiteral("end of stream")},
        {QStringLiteral("无法连接业务服务器 http://ktt:8780：Host not found (authoritative)"),
         QStringLiteral("Host not found (authoritative)")},
    };
    for (const Case &c : cases) {
        const QString out = kt::explainLibraryWords(c.message);
        SCOPED_TRACE(out.toStdString());
        EXPECT_TRUE(out.contains(QStringLiteral("（") + c.words + QStringLiteral("）")));
        EXPECT_TRUE(readsChinese(out));
        EXPECT_FALSE(kt::systemErrorSentence(c.words).isEmpty());
        // Explained once, not twice.
        EXPECT_EQ(kt::explainLibraryWords(out), out);
    }
    // A message without such words stays as it is.
    EXPECT_EQ(kt::explainLibraryWords(QStringLiteral("您没有账套1001的修改权限")), QStringLiteral("您没有账套1001的修改权限"));
}
