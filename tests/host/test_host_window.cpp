// The host's main window as a user works it: the menus, the colour
// settings reaching the grid, and a module library that is missing or
// cannot be loaded.
#include "tests/host/HostData.h"
#include "tests/host/HostProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>

using namespace kt::hosttest;

namespace {

// Samples every second pixel of every second row, so the result is about a quarter of the matching
// area: a 5 by 3 image gives x 0, 2, 4 and y 0, 2, six samples in all. The comparison is exact, so
// a pixel that text or smoothing has blended with another colour doesn't count. A null image has
// no width or height and gives 0, which a caller expecting 0 must rule out first.
int pixelsOf(const QImage &img, const QColor &c)
{
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            n += img.pixelColor(x, y) == c;
    return n;
}

}  // namespace

// One pick of 销售商科目 opens the window once; the account-set menu sends
// the code to it, RebuildTree keeps it on that account set, "关闭" leaves
// the sentence on how to reopen it, and 退出 ends the host with status 0.
TEST(HostWindow, MenusOpenOnceChooseAccountSetRebuildCloseReopenAndQuit)
{
    HostHome home;
    const QString url = QStringLiteral("sqlite:") + home.demoDb();
    ASSERT_TRUE(seedDemoFile(home.demoDb()));
    // Both counts are read from the database that was just seeded, so the "rows" steps in the
    // script follow the demo data instead of fixed numbers. The seeding has to come first.
    const int n1001 = subjectCount(url, 1001), n1002 = subjectCount(url, 1002);
    ASSERT_GT(n1001, 0);
    ASSERT_GT(n1002, 0);
    // The account-set column shows code and name: it tells the lists apart.
    const QString shown1002 =
        QStringLiteral("1002_") + scalar(url, QStringLiteral("SELECT vc_name FROM kt_account_set WHERE l_ztbh = 1002"));
    const QString closed = home.file("closed.png");
    // The two numeric arg() calls fill each %1 and %2, and the last call puts the picture path and
    // the account-set text into %3 and %4 in one pass, so a percent sign in the path can't be
    // taken for a placeholder. "expect edtBookCode text " ends in a blank because the expected
    // text is empty. After the close and reopen the script expects 1001, not 1002: the chosen
    // account set doesn't outlive the window.
    const QString script = home.script(
        "menus.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                    "expect cbZtbh Value 1001\n"
                                    "rows DBGridEh1 %1\n"
                                    "trigger acOpenXSSKM\n"
                                    "expect tabModules count 1\n"
                                    "trigger acOpenXSSKM\n"
                                    "expect tabModules count 1\n"
                                    "trigger acChooseBook\n"
                                    "wait FrmChooseBook\n"
                                    "expect BBtnOK enabled false\n"
                                    "set edtBookCode x\n"  // not a code: refused as typed
                                    "expect edtBookCode text \n"
                                    "set edtBookCode 1002\n"
                                    "click BBtnOK\n"
                                    "gone FrmChooseBook\n"
                                    "expect cbZtbh Value 1002\n"
                                    "rows DBGridEh1 %2\n"
                                    "select DBGridEh1 %4\n"
                                    "trigger acChooseBook\n"  // cancelled: nothing changes
                                    "wait FrmChooseBook\n"
                                    "set edtBookCode 1001\n"
                                    "click BBtnCancel\n"
                                    "gone FrmChooseBook\n"
                                    "expect cbZtbh Value 1002\n"
                                    "trigger acRebuildTree\n"
                                    "expect cbZtbh Value 1002\n"
                                    "rows DBGridEh1 %2\n"
                                    "select DBGridEh1 %4\n"
                                    "trigger acClose\n"
                                    "gone FrmXSSKM\n"
                                    "wait lblNoModule\n"
                                    "has lblNoModule text 「模块」→「销售商科目」\n"
                                    "expect acChooseBook enabled false\n"
                                    "expect acRebuildTree enabled false\n"
                                    "shot %3\n"
                                    "trigger acOpenXSSKM\n"
                                    "wait FrmXSSKM\n"
                                    "gone lblNoModule\n"
                                    "expect tabModules count 1\n"
                                    "expect cbZtbh Value 1001\n"
                                    "rows DBGridEh1 %1\n"
                                    "trigger acQuit\n")
                         .arg(n1001)
                         .arg(n1002)
                         .arg(closed, shown1002));
    const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    // Exit status 0 doesn't rule out a message box, since boxes are told on standard error, so
    // this is checked separately. The refused "x" and the cancelled choice must both pass without
    // one.
    EXPECT_FALSE(r.err.contains(QLatin1String("message box"))) << describe(r);
    // QImage is null when the file is missing or unreadable, so this shows that a picture was
    // written, not what is in it.
    EXPECT_FALSE(QImage(closed).isNull()) << describe(r);
}

// "多选" from the list's action and from the tool button: the check-box
// column "选择" comes first and goes again, the status bar counts the
// selected records while it is on.
TEST(HostWindow, MultiSelectTurnsOnAndOffFromTheActionAndTheToolButton)
{
    HostHome home;
    const QString url = QStringLiteral("sqlite:") + home.demoDb();
    ASSERT_TRUE(seedDemoFile(home.demoDb()));
    const int n1001 = subjectCount(url, 1001);
    // With a single record, "已选择 1 条" would also be true of a status bar that counted all rows;
    // two or more tell the two apart.
    ASSERT_GT(n1001, 1);
    // The columns in order, each with its width. The script uses this text alone and behind
    // "选择:30,", so turning the check-box column on and off must leave the other five where and as
    // wide as they were.
    const QString plain = QStringLiteral("账套:200,机构编号:80,机构名称:120,销售商清算点:120,科目编码:80");
    // Two rounds cover both directions: on by the action and off by the button, then on by the
    // button and off by the action. After each switch the script looks at the checked state of the
    // control that was not used, which shows that the two stay in step.
    const QString script = home.script(
        "multi.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                    "expect cbZtbh Value 1001\n"
                                    "rows DBGridEh1 %1\n"
                                    "columns DBGridEh1 %2\n"
                                    "expect lblSelected visible false\n"
                                    "trigger acMultiSelect\n"
                                    "expect acMultiSelect checked true\n"
                                    "expect btnMultiSelect checked true\n"
                                    "columns DBGridEh1 选择:30,%2\n"
                                    "expect lblSelected visible true\n"
                                    "expect lblSelected text 已选择 1 条\n"
                                    "click btnMultiSelect\n"
                                    "expect acMultiSelect checked false\n"
                                    "columns DBGridEh1 %2\n"
                                    "expect lblSelected visible false\n"
                                    "click btnMultiSelect\n"
                                    "expect acMultiSelect checked true\n"
                                    "trigger acMultiSelect\n"
                                    "expect btnMultiSelect checked false\n"
                                    "columns DBGridEh1 %2\n"
                                    "trigger acQuit\n")
                         .arg(n1001)
                         .arg(plain));
    const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_FALSE(r.err.contains(QLatin1String("message box"))) << describe(r);
}

// 退出 while one of the module's windows is open in its modal loop: the
// window is closed (an edit cancelled, nothing saved) before the module is
// unloaded, and the host ends with status 0.
TEST(HostWindow, QuitWithAModuleWindowOpenEndsCleanly)
{
    struct Case {
        const char *what, *action, *window;
    } cases[] = {
        {"edit dialog", "acEdit", "FrmXSSKM_Edit"},
        {"history", "acHistory", "FrmXSSKM_History"},
        {"deleted subjects", "acDeleted", "FrmXSSKM_Deleted"},
    };
    // Each case has its own home and database, so an edit that was saved by mistake can't shift
    // the audit count of the next one. A failed ASSERT in the loop leaves the whole test, while a
    // failed EXPECT lets the remaining cases run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostHome home;
        const QString url = QStringLiteral("sqlite:") + home.demoDb();
        ASSERT_TRUE(seedDemoFile(home.demoDb()));
        // Taken after seeding and compared as text with the count after the run, so it doesn't
        // matter whether seeding itself writes audit rows.
        const QString before = scalar(url, QStringLiteral("SELECT count(*) FROM kt_audit"));
        // %3 stands directly before the quit step and brings its own line end: the edit case
        // inserts "set edtKmbm 9999.99" plus a newline, the others insert nothing and leave no
        // blank line. The edit thus has a changed value pending when the host is told to quit. No
        // step closes the window first, because quitting with it open is what is tested.
        const QString script = home.script(
            "quit.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                       "expect cbZtbh Value 1001\n"
                                       "trigger %1\n"
                                       "wait %2\n"
                                       "%3"
                                       "trigger acQuit\n")
                            .arg(QLatin1String(c.action), QLatin1String(c.window),
                                 QLatin1String(c.action) == QLatin1String("acEdit")
                                     ? QStringLiteral("set edtKmbm 9999.99\n")
                                     : QString()));
        const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
        EXPECT_FALSE(r.crashed) << describe(r);
        EXPECT_EQ(r.code, 0) << describe(r);
        // A saved edit adds a row to kt_audit, so an unchanged count means that 9999.99 did not
        // reach the database.
        EXPECT_EQ(scalar(url, QStringLiteral("SELECT count(*) FROM kt_audit")), before) << "nothing was saved";
    }
}

// The colours come from the host's settings into the shared block and the
// grid; the colour dialog's "恢复默认" puts the defaults back in all three.
TEST(HostWindow, ColoursFromTheSettingsAndTheColourDialogReachTheGrid)
{
    HostHome home;
    {
        // The block destroys this QSettings object before the host starts, and the sync() in it
        // has put the value on disk by then. The status is asked after sync() because a failed
        // write shows only there.
        QSettings s(home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf"), QSettings::IniFormat);
        // The colour is written 0x00BBGGRR, with red in the lowest byte: 0x000000FF is red 255,
        // green 0, blue 0.
        s.setValue(QStringLiteral("Colors/GridEvenRowColor"), QStringLiteral("0x000000FF"));  // pure red
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }
    const QString before = home.file("red.png"), after = home.file("default.png");
    // The first picture is taken before the colour dialog opens and the second after it is gone,
    // so the dialog covers the grid in neither. The button shows the value in lower case, while
    // the settings file is compared in upper case at the end.
    const QString script = home.script("colours.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                                                     "expect cbZtbh Value 1001\n"
                                                                     "shot %1\n"
                                                                     "trigger acColors\n"
                                                                     "wait FrmColors\n"
                                                                     "expect btnGridEvenRowColor text 0x000000ff\n"
                                                                     "click btnDefaults\n"
                                                                     "expect btnGridEvenRowColor text 0x00f7efe6\n"
                                                                     "click BBtnOK\n"
                                                                     "gone FrmColors\n"
                                                                     "shot %2\n"
                                                                     "trigger acQuit\n")
                                                          .arg(before, after));
    const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
    ASSERT_EQ(r.code, 0) << describe(r);

    // The default 0x00F7EFE6 read from the low byte up: red E6, green EF, blue F7, which is the
    // order QColor takes.
    const QColor red(0xFF, 0, 0), defaultEven(0xE6, 0xEF, 0xF7);
    const QImage a(before), b(after);
    // These must stop the test: pixelsOf() gives 0 for a null image, so the checks for 0 below
    // would pass without a picture.
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    // More than 500 samples stand for roughly 2000 pixels on the screen, far more than a stray
    // line or icon would give. Together with the checks for 0, each picture must show one of the
    // two colours and nothing of the other.
    EXPECT_GT(pixelsOf(a, red), 500) << "the even rows are not in the colour of the settings";
    EXPECT_EQ(pixelsOf(a, defaultEven), 0);
    EXPECT_GT(pixelsOf(b, defaultEven), 500) << "the dialog's colours did not reach the grid";
    EXPECT_EQ(pixelsOf(b, red), 0);

    // Read by a new object once the host has ended, so this is what the host left in its settings
    // file after OK, not the red written above.
    QSettings s(home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf"), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("Colors/GridEvenRowColor")).toString(), QStringLiteral("0x00F7EFE6"));
}

// kt-host copied into a folder of its own: no module beside it, or a file
// by the module's name that is no library. Either is one sentence and exit
// status 1, and the host's INI file is still created beside it.
TEST(HostWindow, MissingOrBrokenModuleIsReportedInOneSentence)
{
    struct Case {
        const char *what;
        QByteArray module;  // empty: no module file
        QString expected;
    } cases[] = {
        {"missing", {}, QStringLiteral("未找到模块 libktXSSKM.so")},
        {"broken", QByteArray("not a shared library\n").repeated(40), QStringLiteral("无法载入")},
    };
    for (const Case &c : cases) {
        // A new home for each case means that neither a module file nor an INI file from the case
        // before can be there.
        HostHome home;
        ASSERT_TRUE(QDir().mkpath(home.file("app/bin")) && QDir().mkpath(home.file("app/lib")));
        const QString exe = home.file("app/bin/kt-host");
        // The module is looked for relative to the executable, so running a copy from app/bin
        // makes app/lib the library folder and keeps the built module out of reach.
        ASSERT_TRUE(QFile::copy(hostBinary(), exe));
        // The file object ends with this block, which closes it and writes its contents out before
        // the host starts.
        if (!c.module.isEmpty()) {
            QFile f(home.file("app/lib/libktXSSKM.so"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.module);
        }
        const QString png = home.file("s.png");
        // The last argument runs the copy in place of the usual host binary. There is no script
        // here: the host takes the picture and ends by itself.
        const HostRun r = home.run({QStringLiteral("--screenshot"), png}, {}, 60000, QStringLiteral("offscreen"), exe);
        EXPECT_EQ(r.code, 1) << c.what << ": " << describe(r);
        const QStringList said = hostSentences(r);
        // Has to be an ASSERT, since said[0] is read next and an empty list has no such element.
        ASSERT_EQ(said.size(), 1) << c.what << ": " << describe(r);
        EXPECT_TRUE(said[0].contains(c.expected)) << c.what << ": " << describe(r);
        EXPECT_FALSE(QImage(png).isNull()) << "the window with its sentence is still pictured";

        // The host creates this file next to its own executable, here the copy. It must exist with
        // its section and default value although the module failed to load and the exit status was
        // 1.
        QFile ini(home.file("app/bin/kt-host.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << c.what;
        const QByteArray text = ini.readAll();
        EXPECT_TRUE(text.contains("[SysInfo]")) << text.toStdString();
        EXPECT_TRUE(text.contains("AccountDateStep=0")) << text.toStdString();
    }
}
