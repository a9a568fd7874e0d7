/*
 * Drives the calls a host program makes into the shell (filling dictionaries, dates, finding the
 * INI file, skinning a form) against small fixture libraries from the build tree. Whether a
 * library is there, lacks its exports or is absent is chosen by pointing the search path at
 * another folder, and the fixtures tell what they received through exports of their own. The
 * search path, the host's executable path and the mapped block are shared by the whole process.
 * SetUp therefore sets the first two afresh, and TearDown stops the shell and puts them back, so
 * that the tests do not depend on their order.
 */
#include "libraries/ktbeLib/KtLibUtils.h"
#include "platform/core/TStrings.h"
#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"
#include "shell/HostBridge.h"
#include "shell/LibraryStart.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

using namespace kt;

namespace {

QString testlibs(const char *dir)
{
    return QStringLiteral(KT_BINARY_DIR "/testlibs/") + QLatin1String(dir);
}

// Counts days from 1899-12-30, the zero day of OLE and Delphi dates: 1900-01-01 is 2 and
// 2026-05-10 is 46152.
double days(int y, int m, int d)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
}

double localNowDays()
{
    // One reading serves both the date and the time; two readings around midnight could be a whole
    // day apart.
    const QDateTime now = QDateTime::currentDateTime();
    return days(now.date().year(), now.date().month(), now.date().day())
           + now.time().msecsSinceStartOfDay() / 86400000.0;
}

class HostBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(testlibs("full") + "/libktCommon.so")) << "fixture libraries not built";
        // With OnlyThesePaths a library in a default folder cannot stand in for one a test has
        // taken away.
        setLibrarySearchPath({testlibs("full")}, LibrarySearch::OnlyThesePaths);
        ASSERT_TRUE(m_dir.isValid());
        // The INI file is looked for by this path, so a temporary folder gives each test its own.
        // No program needs to exist there.
        setHostExecutablePath(m_dir.filePath("kt-host"));
    }
    void TearDown() override
    {
        // This also runs after tests that never started the shell, so a stop without a start has
        // to do nothing.
        ktShellStop();
        // Setting an invalid QVariant removes a dynamic property, so the next test finds no
        // handle.
        qApp->setProperty(ApplicationHandleProperty, QVariant());
        setHostExecutablePath(QString());
        setLibrarySearchPath({}, LibrarySearch::ThenDefaults);
    }
    void writeIni(const QByteArray &content)
    {
        QFile f(m_dir.filePath("kt-host.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    void attachBlock()
    {
        // Test processes running side by side must not share a block. Process 1234 draws from
        // 123400000 to 123499999, a range no other process id reaches; the cast comes first
        // because the product can exceed an int.
        setKtApplicationHandle(qint64(getpid()) * 100000 + QRandomGenerator::global()->bounded(100000));
        ktShellStart();
        ASSERT_NE(GlobalMemory, nullptr);
    }
    QTemporaryDir m_dir;
};

// The caller supplies the function type, and it must match the export's real signature: a C symbol
// carries nothing to check it against.
template <class Fn>
Fn fixtureProc(const char *dll, const char *name)
{
    return GetLibProc<Fn>(QString::fromLatin1(dll), name);
}

}  // namespace

TEST_F(HostBridgeTest, FillDictionaryPrefixRules)
{
    struct Case {
        const char16_t *name;
        // Empty means the overload without a flag is called, which leaves the choice of prefix to
        // the dictionary's name.
        std::optional<bool> flag;
        QStringList items;
    };
    const QStringList prefixed = {"7_A", "8_B"};
    const QStringList plain = {"A", "B"};
    // A prefixed item is value, underscore, text: value 7 and text A give 7_A. The three plain
    // account set names prefix by default, the combined name and the user list do not, and an
    // explicit flag overrides the default either way.
    const Case cases[] = {
        {u"用户账套", std::nullopt, prefixed},
        {u"基金账套", std::nullopt, prefixed},
        {u"管理账套", std::nullopt, prefixed},
        {u"用户账套", false, plain},
        {u"用户账套", true, prefixed},
        {u"管理账套+侧袋账套", std::nullopt, plain},
        {u"管理账套+侧袋账套", true, prefixed},
        {u"用户列表", std::nullopt, {QStringLiteral(u"张三"), QStringLiteral(u"李四")}},
        {u"用户列表", true, {QStringLiteral(u"u1_张三"), QStringLiteral(u"u2_李四")}},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf16(c.name);
        TStrings values, items;
        const int n = c.flag ? FillDictionary(name, &values, &items, *c.flag) : FillDictionary(name, &values, &items);
        EXPECT_EQ(n, 2) << name.toStdString();
        EXPECT_EQ(items.lines(), c.items) << name.toStdString() << " flag " << (c.flag ? int(*c.flag) : -1);
        EXPECT_EQ(values.Count(), 2);
    }
}

TEST_F(HostBridgeTest, FillDictionarySuspendsBothListsAndResumesOnce)
{
    TStrings values, items;
    int valueNotes = 0, itemNotes = 0;
    values.addObserver([&] { ++valueNotes; });
    items.addObserver([&] { ++itemNotes; });
    EXPECT_EQ(FillDictionary(QStringLiteral(u"用户账套"), &values, &items), 2);
    // The fixture noted how deeply each list was suspended while the service ran. Exactly 1 means
    // the bridge suspended it once before the call.
    EXPECT_EQ(fixtureProc<int (*)()>("ktCommon.dll", "FixtureValuesUpdateDepth")(), 1);
    EXPECT_EQ(fixtureProc<int (*)()>("ktCommon.dll", "FixtureItemsUpdateDepth")(), 1);
    EXPECT_EQ(values.UpdateCount(), 0);
    EXPECT_EQ(items.UpdateCount(), 0);
    // Two lines were added and then prefixed, yet observers hear of it once, when the suspension
    // ends.
    EXPECT_EQ(valueNotes, 1);
    EXPECT_EQ(itemNotes, 1);
    EXPECT_EQ(values.lines(), QStringList({"7", "8"}));
}

TEST_F(HostBridgeTest, EmptyDictionaryAnswersZeroWithoutPrefixing)
{
    // The old lines tell a list that was emptied from one that was never touched; the count
    // returned is 0 in both cases.
    TStrings values(QStringList{"old"}), items(QStringList{"old"});
    EXPECT_EQ(FillDictionary(QStringLiteral(u"空"), &values, &items, true), 0);
    EXPECT_EQ(items.Count(), 0) << "the service replaced the lists with nothing";
    EXPECT_EQ(values.Count(), 0);
}

TEST_F(HostBridgeTest, MissingLibraryOrExportLeavesListsUntouched)
{
    QTemporaryDir empty;
    // The first folder has no library at all, the second has one without the export. Either way
    // the answer is 0, as for an empty dictionary, but the old lines stay.
    for (const QString &dir : {empty.path(), testlibs("noexports")}) {
        setLibrarySearchPath({dir}, LibrarySearch::OnlyThesePaths);
        TStrings values(QStringList{"k"}), items(QStringList{"v"});
        int notes = 0;
        items.addObserver([&] { ++notes; });
        EXPECT_EQ(FillDictionary(QStringLiteral(u"用户账套"), &values, &items), 0) << dir.toStdString();
        EXPECT_EQ(values.lines(), QStringList{"k"});
        EXPECT_EQ(items.lines(), QStringList{"v"});
        EXPECT_EQ(notes, 0);
    }
    setLibrarySearchPath({testlibs("full")}, LibrarySearch::OnlyThesePaths);
    TStrings values;
    // The library is back, so this 0 comes from the null list alone.
    EXPECT_EQ(FillDictionary(QStringLiteral(u"用户账套"), &values, nullptr), 0);
}

TEST_F(HostBridgeTest, ErrorInsideTheServicePropagatesAfterResuming)
{
    TStrings values, items;
    EXPECT_THROW(FillDictionary(QStringLiteral("raise"), &values, &items), std::runtime_error);
    // A count left above 0 would keep the list suspended, and its observers would hear of no later
    // change.
    EXPECT_EQ(values.UpdateCount(), 0);
    EXPECT_EQ(items.UpdateCount(), 0);
}

TEST_F(HostBridgeTest, AccountDateFromDatabaseDateAndStep)
{
    // The fixture's clock stands at 14:30 on 2026-05-10, which is 46152 plus 14.5/24. The account
    // date drops the fraction and adds the step, so a step of 1 gives 46153.
    EXPECT_DOUBLE_EQ(CurrentDatabaseDate(), days(2026, 5, 10) + 14.5 / 24.0);
    struct Case {
        const char *ini;  // nullptr: no INI file
        double expected;
    };
    // Section and key match in any case, and blanks, a plus sign and CRLF line ends are accepted.
    // A step that is absent, not a number or in another section counts as 0.
    const Case cases[] = {
        {"[SysInfo]\nAccountDateStep=1\n", days(2026, 5, 11)},
        {"[SysInfo]\r\nAccountDateStep=-1\r\n", days(2026, 5, 9)},
        {"[sysinfo]\n accountdatestep = +2 \n", days(2026, 5, 12)},
        {"[SysInfo]\nOther=5\n", days(2026, 5, 10)},
        {"[SysInfo]\nAccountDateStep=soon\n", days(2026, 5, 10)},
        {"[Other]\nAccountDateStep=3\n", days(2026, 5, 10)},
        {nullptr, days(2026, 5, 10)},
    };
    for (const Case &c : cases) {
        // Without this the case with no file would read the one left by the case before.
        QFile::remove(m_dir.filePath("kt-host.ini"));
        if (c.ini)
            writeIni(c.ini);
        const double d = GetAccountDate();
        EXPECT_DOUBLE_EQ(d, c.expected) << (c.ini ? c.ini : "(no file)");
        EXPECT_EQ(d, std::trunc(d)) << "a whole day";
    }
}

TEST_F(HostBridgeTest, WithoutKtCommonTheLocalClockIsUsed)
{
    QTemporaryDir empty;
    setLibrarySearchPath({empty.path()}, LibrarySearch::OnlyThesePaths);
    // The clock moves during the test, so the result is held between two readings; 1e-6 of a day
    // is about 0.09 seconds of slack.
    const double before = localNowDays();
    const double db = CurrentDatabaseDate();
    const double after = localNowDays();
    EXPECT_GE(db, before - 1e-6);
    EXPECT_LE(db, after + 1e-6);

    writeIni("[SysInfo]\nAccountDateStep=2\n");
    const double lo = std::trunc(localNowDays()) + 2;
    const double d = GetAccountDate();
    const double hi = std::trunc(localNowDays()) + 2;
    // If midnight passes between the readings, lo and hi differ by a day and either is right.
    EXPECT_TRUE(d == lo || d == hi) << d;
}

TEST_F(HostBridgeTest, IniFileBesideABuildTreeProgramOrInTheUsersFolderForAnInstalledOne)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    struct Case {
        const char *what;
        bool installed;       // the private library folder beside bin/
        const char *beside;   // bin/kt-host.ini, or none
        const char *user;     // $XDG_CONFIG_HOME/ktxsskm/kt-host.ini, or none
        bool expectBeside;
        double expected;
    };
    // A file beside the program wins, installed or not. Without one, an installed program uses the
    // user's folder and a build tree still names the place beside it, even though nothing is there
    // yet.
    const Case cases[] = {
        {"build tree, no file yet", false, nullptr, nullptr, true, days(2026, 5, 10)},
        {"build tree with its file", false, "[SysInfo]\nAccountDateStep=1\n", "[SysInfo]\nAccountDateStep=2\n", true,
         days(2026, 5, 11)},
        {"installed, the user's file", true, nullptr, "[SysInfo]\nAccountDateStep=2\n", false, days(2026, 5, 12)},
        {"installed, no file yet", true, nullptr, nullptr, false, days(2026, 5, 10)},
        {"installed, a file placed beside", true, "[SysInfo]\nAccountDateStep=1\n", "[SysInfo]\nAccountDateStep=2\n",
         true, days(2026, 5, 11)},
    };
    for (const Case &c : cases) {
        // A fresh root for each case, so that no folder or file of an earlier one decides the
        // next.
        QTemporaryDir root;
        ASSERT_TRUE(QDir().mkpath(root.filePath("bin")) && QDir().mkpath(root.filePath("config/ktxsskm")));
        if (c.installed) {
            // This folder is all that makes the program count as installed; nothing else in the
            // tree differs.
            ASSERT_TRUE(QDir().mkpath(root.filePath("lib/ktxsskm")));
        }
        qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
        setHostExecutablePath(root.filePath("bin/kt-host"));
        auto put = [](const QString &file, const char *text) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        if (c.beside)
            put(root.filePath("bin/kt-host.ini"), c.beside);
        if (c.user)
            put(root.filePath("config/ktxsskm/kt-host.ini"), c.user);
        EXPECT_EQ(hostIniFile(),
                  c.expectBeside ? root.filePath("bin/kt-host.ini") : root.filePath("config/ktxsskm/kt-host.ini"))
            << c.what;
        EXPECT_DOUBLE_EQ(GetAccountDate(), c.expected) << c.what;
    }
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing, so isNull restores the two differently.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(HostIniFileName, ExtensionReplacedOrAppended)
{
    // Only the last dot of the file name counts: a.b.c becomes a.b.ini. A dot in a folder name is
    // ignored, and a leading dot starts a name, not an extension.
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/kt/kt-host", "/opt/kt/kt-host.ini"},
        {"/opt/kt/KtHost.exe", "/opt/kt/KtHost.ini"},
        {"/opt/k.t/kthost", "/opt/k.t/kthost.ini"},
        {"/opt/kt/a.b.c", "/opt/kt/a.b.ini"},
        {"/opt/kt/.hidden", "/opt/kt/.hidden.ini"},
    };
    for (const auto &[exe, ini] : cases) {
        setHostExecutablePath(QString::fromUtf8(exe));
        EXPECT_EQ(hostIniFileName(), QString::fromUtf8(ini)) << exe;
    }
    // An empty path goes back to the running program's own, which the next line checks and later
    // tests rely on.
    setHostExecutablePath(QString());
    EXPECT_EQ(hostExecutablePath(), QCoreApplication::applicationFilePath());
}

TEST_F(HostBridgeTest, SkinDialogOnlyWithLibraryAndMappedBlock)
{
    QWidget form;
    const auto calls = fixtureProc<int (*)()>("ktSkin.dll", "FixtureSkinCalls");
    const auto lastForm = fixtureProc<void *(*)()>("ktSkin.dll", "FixtureLastSkinForm");
    const auto lastFlag = fixtureProc<int (*)()>("ktSkin.dll", "FixtureLastSkinFlag");
    ASSERT_TRUE(calls && lastForm && lastFlag);
    // The counter lives in the fixture library and may already have been raised, so calls are
    // measured from here.
    const int start = calls();

    ASSERT_EQ(GlobalMemory, nullptr);
    SkinDialog(&form, 0);
    EXPECT_EQ(calls(), start) << "no block mapped: no skin";

    attachBlock();
    SkinDialog(&form, 0);
    EXPECT_EQ(calls(), start + 1);
    EXPECT_EQ(lastForm(), static_cast<void *>(&form));
    EXPECT_EQ(lastFlag(), 0);

    QTemporaryDir empty;
    setLibrarySearchPath({empty.path()}, LibrarySearch::OnlyThesePaths);
    SkinDialog(&form, 0);  // library missing: nothing happens
    setLibrarySearchPath({testlibs("noexports")}, LibrarySearch::OnlyThesePaths);
    SkinDialog(&form, 0);  // export missing: nothing happens
    setLibrarySearchPath({testlibs("full")}, LibrarySearch::OnlyThesePaths);
    // Still one call, so neither attempt above reached the fixture. The pointer was fetched before
    // the path changed, so the library has to stay loaded.
    EXPECT_EQ(calls(), start + 1);
}
