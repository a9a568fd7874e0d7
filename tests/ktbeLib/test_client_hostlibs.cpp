// The host's service libraries as the module reaches them: loaded by file
// name, called through their C exports, over the embedded transport.

#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/core/TStrings.h"
#include "shell/HostExports.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Loads the ktCommon and ktSkin shared libraries from the build directory and calls their exported
// functions through the pointer types of HostExports.h. The fixture opens an embedded connection
// before each test and closes it afterwards. Another test compares each library's symbol table
// with an exact list of names. The skin test passes its colours through a shared memory block,
// whose name is built from a number stored as a property of the application.
QString libPath(const char *name) { return QStringLiteral(KT_BINARY_DIR "/lib/lib%1.so").arg(QLatin1String(name)); }

class HostLibs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping inside SetUp keeps the test body from running, but TearDown still runs, so
        // ktbeDisconnect is then called with no connection open.
        if (!QFileInfo::exists(libPath("ktCommon")) || !QFileInfo::exists(libPath("ktSkin")))
            GTEST_SKIP() << "libktCommon.so / libktSkin.so not built yet (build the ktCommon and ktSkin targets)";
        QString e;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.path() + QStringLiteral("/h.db"), {}, {}, &e))
            << e.toStdString();
    }
    void TearDown() override { ktbeDisconnect(); }
    QTemporaryDir m_dir;
};

TEST_F(HostLibs, DictionariesAndDatabaseDate)
{
    QLibrary common(libPath("ktCommon"));
    ASSERT_TRUE(common.load()) << common.errorString().toStdString();
    // resolve returns an untyped pointer, or null when the name is missing. Nothing checks the
    // cast, so the typedef must match the library's real signature; the ASSERT below covers only
    // the null case.
    auto fill = reinterpret_cast<TFillDictionaryToItems>(common.resolve("FillDictionaryToItems"));
    auto date = reinterpret_cast<TGetDatabaseDate>(common.resolve("GetDatabaseDate"));
    ASSERT_TRUE(fill && date);
    kt::TStrings values, items;
    // This entry has to disappear: a count of exactly 6 below shows that the lists are replaced,
    // not appended to.
    values.Add(QStringLiteral("stale"));
    EXPECT_EQ(fill("管理账套+侧袋账套", &values, &items), 6);
    ASSERT_EQ(values.Count(), 6);
    ASSERT_EQ(items.Count(), 6);
    // The two lists run in parallel: values holds the code and items the name at the same index.
    EXPECT_EQ(values[0], QStringLiteral("1001"));
    EXPECT_EQ(items[0], QString::fromUtf8("青松稳健增长基金"));
    EXPECT_EQ(fill("用户列表", &values, &items), 3);
    EXPECT_EQ(values[0], QStringLiteral("admin"));
    // Unknown dictionary: 0, lists untouched.
    EXPECT_EQ(fill("没有这个字典", &values, &items), 0);
    EXPECT_EQ(values.Count(), 3);

    const QDateTime now = QDateTime::currentDateTime();
    // Counts days from 30 December 1899 with the time of day as a fraction: 1 January 1900 at
    // 06:00 is 2 + 21600000 / 86400000 = 2.25.
    const double today = QDate(1899, 12, 30).daysTo(now.date()) + now.time().msecsSinceStartOfDay() / 86400000.0;
    // A day has 1440 minutes, so the tolerance is two minutes either way.
    EXPECT_NEAR(date(), today, 2.0 / 1440);
}

TEST_F(HostLibs, EachLibraryExportsExactlyItsNames)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "the sanitizers export names of their own from every library";
#endif
    const struct { const char *lib; QStringList names; } cases[] = {
        {"ktCommon", {QStringLiteral("FillDictionaryToItems"), QStringLiteral("GetDatabaseDate")}},
        {"ktSkin", {QStringLiteral("SkinDialogForm")}},
    };
    for (const auto &c : cases) {
        QProcess nm;
        // -D reads the dynamic symbols and --defined-only leaves out the ones the library merely
        // imports. If nm fails, the exported list stays empty and cannot equal the expected one.
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), libPath(c.lib)});
        ASSERT_TRUE(nm.waitForFinished(30000));
        QStringList exported;
        for (const QString &line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A defined symbol prints as address, type and name. The three-part test drops the
            // empty string after the last newline, type A leaves out absolute symbols, and section
            // cuts a version suffix, so "name@@V1" becomes "name".
            if (parts.size() == 3 && parts[1] != QLatin1String("A"))
                exported << parts[2].section(QLatin1Char('@'), 0, 0);
        }
        exported.sort();
        QStringList expected = c.names;
        expected.sort();
        EXPECT_EQ(exported, expected) << c.lib;
    }
}

TEST_F(HostLibs, SkinColoursHeaderAndFooterFromTheSharedBlock)
{
    QLibrary skin(libPath("ktSkin"));
    ASSERT_TRUE(skin.load()) << skin.errorString().toStdString();
    auto skinForm = reinterpret_cast<TSkinDialogForm>(skin.resolve("SkinDialogForm"));
    ASSERT_TRUE(skinForm);

    QWidget form;
    auto *head = new QWidget(&form);
    head->setObjectName(QStringLiteral("PanelHead"));
    auto *desc = new QLabel(QStringLiteral("desc"), head);
    desc->setObjectName(QStringLiteral("LabelDesc"));
    auto *line = new QLabel(head);
    line->setObjectName(QStringLiteral("lblSubTitleBottomLine"));
    auto *foot = new QWidget(&form);
    foot->setObjectName(QStringLiteral("PanelFoot"));

    // No block: nothing changes.
    const qint64 handle = 900000 + getpid() % 90000;
    qApp->setProperty("ktApplicationHandle", handle);
    const QByteArray name = "/GlobalMemoryVariantOf" + QByteArray::number(handle);
    // Removes a block left by an earlier run, so that the first call really meets none. Usually
    // there is nothing to remove, which is why the result is ignored.
    shm_unlink(name.constData());
    skinForm(&form, 0);
    EXPECT_FALSE(head->property("ktSkinned").toBool());

    const int fd = shm_open(name.constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A block not yet sized (0 bytes) counts as none: reading it would fault.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    skinForm(&form, 0);
    EXPECT_FALSE(head->property("ktSkinned").toBool());
    // Growing the object fills it with zero bytes, so whatever is not written with put below reads
    // as 0.
    ASSERT_EQ(ftruncate(fd, 352), 0);
    // MAP_SHARED is needed for the writes to show up in other mappings of the same object; a
    // private mapping would keep them to itself.
    auto *block = static_cast<unsigned char *>(mmap(nullptr, 352, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(block, MAP_FAILED);
    // Writes the lowest byte first, so 0x00F0E0D0 at 260 is stored as D0 E0 F0 00 and red comes
    // first.
    auto put = [block](int offset, quint32 v) {
        for (int i = 0; i < 4; ++i)
            block[offset + i] = (v >> (8 * i)) & 0xff;
    };
    put(260, 0x00F0E0D0);  // even rows: RGB(0xD0, 0xE0, 0xF0)
    put(268, 0x00800000);  // selected: RGB(0, 0, 0x80), dark
    put(308, 0x000000FF);  // state font: red
    skinForm(&form, 0);
    EXPECT_TRUE(head->property("ktSkinned").toBool());
    // The header takes the selected-row colour, the line under it the state font colour and the
    // footer the even-row colour. The description turns white because the header is dark.
    EXPECT_EQ(head->palette().color(QPalette::Window), QColor(0, 0, 0x80));
    EXPECT_EQ(desc->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(line->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
    EXPECT_EQ(foot->palette().color(QPalette::Window), QColor(0xD0, 0xE0, 0xF0));
    munmap(block, 352);
    close(fd);
    shm_unlink(name.constData());
    // An invalid QVariant removes the dynamic property, so later tests do not find a handle whose
    // block is gone.
    qApp->setProperty("ktApplicationHandle", QVariant());
}

}  // namespace
