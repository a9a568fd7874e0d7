/*
 * Feeds small ini files through ReadIniValue and checks both halves of its contract: what it
 * returns and what it does to the variable passed in. Each table case is written to one scratch
 * file, read back through the integer form, and compared with an expected result and value. The
 * remaining tests cover a path that does not exist and a UTF-16 file read through the text and
 * integer forms. A lookup that fails must return false and leave the variable as it was, so
 * callers can preload a default.
 */
#include "libraries/ktLib/Ktiniutils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kt;

namespace {

QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("host.ini");
    // The QFile is a local, so returning closes it and flushes its buffer. The reader therefore
    // sees the whole content as soon as the path comes back.
    QFile f(path);
    // All cases in a test share one file name. Truncate keeps the tail of a longer earlier case
    // from surviving behind a shorter one.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return path;
}

}  // namespace

TEST(ReadIniValue, IntegerTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray file;
        const char *section;
        const char *key;
        bool found;
        int value;  // expected afterwards; 77 is the value before
    };
    // The accepted rows fix the matching rules: names compare without regard to case, blanks
    // around names and values are dropped, quotes round a value are removed, and the first match
    // wins. With AccountDateStep given as 11 and then 12 in a repeated section, the answer is 11.
    const Case cases[] = {
        {"[SysInfo]\nAccountDateStep=1\n", "SysInfo", "AccountDateStep", true, 1},
        {"[SysInfo]\nAccountDateStep=-1\n", "SysInfo", "AccountDateStep", true, -1},
        {"[SysInfo]\nAccountDateStep=+3\n", "SysInfo", "AccountDateStep", true, 3},
        {"[sysinfo]\naccountdatestep=4\n", "SysInfo", "AccountDateStep", true, 4},
        {"[SYSINFO]\nACCOUNTDATESTEP=5\n", "sysinfo", "accountdatestep", true, 5},
        {"  [ SysInfo ]  \r\n  AccountDateStep  =  6  \r\n", "SysInfo", "AccountDateStep", true, 6},
        {"[SysInfo]\nAccountDateStep=\"7\"\n", "SysInfo", "AccountDateStep", true, 7},
        {"[SysInfo]\nAccountDateStep=0\n", "SysInfo", "AccountDateStep", true, 0},
        {"[SysInfo]\nAccountDateStep=2147483647\n", "SysInfo", "AccountDateStep", true, 2147483647},
        {"\xEF\xBB\xBF[SysInfo]\nAccountDateStep=8\n", "SysInfo", "AccountDateStep", true, 8},
        {"; comment\n[Other]\nAccountDateStep=9\n[SysInfo]\nX=1\nAccountDateStep=10\n", "SysInfo",
         "AccountDateStep", true, 10},
        {"[SysInfo]\nAccountDateStep=11\n[SysInfo]\nAccountDateStep=12\n", "SysInfo", "AccountDateStep", true, 11},
        {"[SysInfo]\nAccountDateStep=13\nAccountDateStep=14\n", "SysInfo", "AccountDateStep", true, 13},
        // Nothing stored, or not an integer: left alone.
        {"[SysInfo]\nOther=1\n", "SysInfo", "AccountDateStep", false, 77},
        {"[Other]\nAccountDateStep=1\n", "SysInfo", "AccountDateStep", false, 77},
        {"AccountDateStep=1\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\n;AccountDateStep=1\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=abc\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=1.5\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=12abc\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=-\n", "SysInfo", "AccountDateStep", false, 77},
        {"[SysInfo]\nAccountDateStep=99999999999\n", "SysInfo", "AccountDateStep", false, 77},
        {"", "SysInfo", "AccountDateStep", false, 77},
    };
    for (const Case &c : cases) {
        const QString path = writeFile(dir, c.file);
        // The value is reset for each case, so a number left by an earlier success cannot pass for
        // an untouched variable.
        int v = 77;
        EXPECT_EQ(ReadIniValue(path, QString::fromUtf8(c.section), QString::fromUtf8(c.key), v), c.found)
            << c.file.toStdString();
        EXPECT_EQ(v, c.value) << c.file.toStdString();
    }
}

TEST(ReadIniValue, MissingFileLeavesVariable)
{
    int v = -4;
    EXPECT_FALSE(ReadIniValue(QStringLiteral("/nonexistent/host.ini"), QStringLiteral("SysInfo"),
                              QStringLiteral("AccountDateStep"), v));
    EXPECT_EQ(v, -4);
}

TEST(ReadIniValue, Utf16WithByteOrderMarkAndChineseText)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral(u"[系统]\r\n名称=基金估值\r\nStep=-2\r\n");
    // FF FE marks little-endian UTF-16. The length is given because the array is raw bytes, not
    // text.
    QByteArray bytes("\xFF\xFE", 2);
    // Each QChar is two bytes, hence size times 2. The units are copied in the machine's own
    // order, which matches the mark on a little-endian host.
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const QString path = writeFile(dir, bytes);
    QString name;
    EXPECT_TRUE(ReadIniValue(path, QStringLiteral(u"系统"), QStringLiteral(u"名称"), name));
    EXPECT_EQ(name, QStringLiteral(u"基金估值"));
    int step = 0;
    // The file spells the key Step, so this also shows that case is ignored in UTF-16 files.
    EXPECT_TRUE(ReadIniValue(path, QStringLiteral(u"系统"), QStringLiteral("step"), step));
    EXPECT_EQ(step, -2);
    QString untouched = QStringLiteral("keep");
    EXPECT_FALSE(ReadIniValue(path, QStringLiteral(u"系统"), QStringLiteral("none"), untouched));
    EXPECT_EQ(untouched, QStringLiteral("keep"));
}
