/*
 * Checks how a Windows-style library name becomes a file on this platform and then the address of
 * an export. The name is mapped first, the folders are searched in order for that file, and the
 * symbol is looked up in the file found; a failure at any step gives null or an empty path. The
 * search path is shared by the whole process, so each lookup test sets its own and the fixture's
 * TearDown restores the default.
 */
#include "libraries/ktbeLib/KtLibUtils.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kt;

namespace {

QString testlibs(const char *dir)
{
    return QStringLiteral(KT_BINARY_DIR "/testlibs/") + QLatin1String(dir);
}

class LibProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(testlibs("full") + "/libktCommon.so")) << "fixture libraries not built";
    }
    void TearDown() override { setLibrarySearchPath({}, LibrarySearch::ThenDefaults); }
};

}  // namespace

TEST(PlatformLibraryFileName, MapsWindowsNames)
{
    // The .dll ending goes in any case, and a lib prefix or .so ending already there is not
    // doubled. A full path stays as it is, and a name with nothing left, such as .dll alone, gives
    // an empty one.
    const std::pair<const char *, const char *> cases[] = {
        {"ktCommon.dll", "libktCommon.so"},
        {"ktSkin.DLL", "libktSkin.so"},
        {"ktSkin", "libktSkin.so"},
        {"libfoo.so", "libfoo.so"},
        {"libbar", "libbar.so"},
        {"/opt/kt/libktCommon.so", "/opt/kt/libktCommon.so"},
        {"", ""},
        {".dll", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(platformLibraryFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(LibProcTest, FoundMissingLibraryAndMissingExport)
{
    setLibrarySearchPath({testlibs("full")}, LibrarySearch::OnlyThesePaths);
    EXPECT_NE(GetLibProcAddress("ktCommon.dll", "FillDictionaryToItems"), nullptr);
    EXPECT_NE(GetLibProcAddress("ktCommon.dll", "GetDatabaseDate"), nullptr);
    EXPECT_NE(GetLibProcAddress("ktSkin.dll", "SkinDialogForm"), nullptr);
    EXPECT_EQ(GetLibProcAddress("ktCommon.dll", "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLibProcAddress("ktCommon.dll", nullptr), nullptr);
    EXPECT_EQ(GetLibProcAddress("ktCommon.dll", ""), nullptr);
    EXPECT_EQ(GetLibProcAddress("ktNoSuchLibrary.dll", "FillDictionaryToItems"), nullptr);

    // The address is the live export: calling it answers the fixture's date.
    const auto get = GetLibProc<double (*)()>("ktCommon.dll", "GetDatabaseDate");
    ASSERT_NE(get, nullptr);
    EXPECT_DOUBLE_EQ(get(), QDate(1899, 12, 30).daysTo(QDate(2026, 5, 10)) + 14.5 / 24.0);
}

TEST_F(LibProcTest, SearchPathInOrderFirstFileWins)
{
    setLibrarySearchPath({testlibs("noexports"), testlibs("full")}, LibrarySearch::OnlyThesePaths);
    EXPECT_EQ(findLibraryFile("ktCommon.dll"), QFileInfo(testlibs("noexports") + "/libktCommon.so").absoluteFilePath());
    // The search ends at the first file with the right name. It does not go on to the second
    // folder when the export is lacking.
    EXPECT_EQ(GetLibProcAddress("ktCommon.dll", "FillDictionaryToItems"), nullptr);
    // This export proves that the first library did load, so the null above means a lacking symbol
    // and not a failed load.
    EXPECT_NE(GetLibProcAddress("ktCommon.dll", "SomethingElse"), nullptr);

    setLibrarySearchPath({QStringLiteral("/nonexistent/dir"), testlibs("full")}, LibrarySearch::OnlyThesePaths);
    EXPECT_NE(GetLibProcAddress("ktCommon.dll", "FillDictionaryToItems"), nullptr);
}

TEST_F(LibProcTest, ExecutableDirectoryAndItsLibFolderComeAfterThePath)
{
    // The test program lives in <build>/bin; <build>/lib holds libktdata.so.
    setLibrarySearchPath({}, LibrarySearch::ThenDefaults);
    EXPECT_EQ(findLibraryFile("ktdata.dll"), QFileInfo(QStringLiteral(KT_BINARY_DIR "/lib/libktdata.so")).absoluteFilePath());
    // The list is empty as before and only the mode differs, so the file found above came from the
    // default folders.
    setLibrarySearchPath({}, LibrarySearch::OnlyThesePaths);
    EXPECT_TRUE(findLibraryFile("ktdata.dll").isEmpty());
    EXPECT_EQ(GetLibProcAddress("ktdata.dll", "_ZN2kt7Variant4nullEv"), nullptr);
}

TEST_F(LibProcTest, LibraryThatAppearsAndDisappearsIsSeenAtEveryCall)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setLibrarySearchPath({dir.path()}, LibrarySearch::OnlyThesePaths);
    // This failure must not be remembered, or the library copied in next would stay unseen.
    EXPECT_EQ(GetLibProcAddress("ktSkin.dll", "SkinDialogForm"), nullptr);

    ASSERT_TRUE(QFile::copy(testlibs("full") + "/libktSkin.so", dir.filePath("libktSkin.so")));
    EXPECT_NE(GetLibProcAddress("ktSkin.dll", "SkinDialogForm"), nullptr);
    // The second lookup finds the library already loaded and must answer just the same.
    EXPECT_NE(GetLibProcAddress("ktSkin.dll", "SkinDialogForm"), nullptr);

    ASSERT_TRUE(QFile::remove(dir.filePath("libktSkin.so")));
    // The file on disk decides at each call, so a library loaded earlier no longer answers once
    // its file is gone.
    EXPECT_EQ(GetLibProcAddress("ktSkin.dll", "SkinDialogForm"), nullptr);
}
