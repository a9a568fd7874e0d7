// The module library as the host sees it: what it exports, that loading
// it attaches to the host's shared display block (creating a zero block
// when the host made none) and unloading it detaches again, that its
// exports give the container and the list as a host calls them, and that a
// failed start answers no window and says why.
#include "libraries/ktbeLib/KtbeClient.h"
#include "shell/ktModuleForm.h"
#include "xsskm/ktXSSKM_Exports.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QFile>
#include <QLibrary>
#include <QLocale>
#include <QTranslator>
#include <QPushButton>
#include <QLibraryInfo>
#include <QFontInfo>
#include <QFont>
#include <QDialogButtonBox>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kModule = QStringLiteral(KT_BINARY_DIR "/lib/libktXSSKM.so");

QByteArray blockPath(qint64 handle)
{
    return QByteArrayLiteral("/GlobalMemoryVariantOf") + QByteArray::number(handle);
}

// Size of the shared-memory object, -1 when there is none.
qint64 blockSize(qint64 handle)
{
    const int fd = shm_open(blockPath(handle).constData(), O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat st {};
    fstat(fd, &st);
    ::close(fd);
    return st.st_size;
}

// Runs this test binary again with one test selected, so that every load
// of the module happens in a fresh process (a library that uses Qt's
// meta-object system may stay resident after it is unloaded).
int runChild(const char *testName)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=ModuleChild.%1").arg(QLatin1String(testName)),
             QStringLiteral("--gtest_also_run_disabled_tests")});
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(Module, ExportsOnlyItsEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), kModule});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const QStringList lines = QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        if (f[1] == "T" || f[1] == "D" || f[1] == "B" || f[1] == "R" || f[1] == "W" || f[1] == "u") {
            EXPECT_TRUE(f[2] == "Show_XSSKM" || f[2] == "SHOW_XSSKM_List") << "unexpected export " << f[2].toStdString();
        }
    }
}

TEST(Module, LoadWithoutHostBlockCreatesZeroBlockAndUnloadRemovesIt)
{
    EXPECT_EQ(runChild("DISABLED_LoadWithoutHostBlock"), 0);
}

TEST(Module, LoadOpensHostBlockAndLeavesItAsItWas)
{
    EXPECT_EQ(runChild("DISABLED_LoadWithHostBlock"), 0);
}

TEST(Module, ExportsGiveTheContainerAndTheListAsAHostCallsThem)
{
    EXPECT_EQ(runChild("DISABLED_ExportsAsAHostCallsThem"), 0);
}

TEST(Module, AFailedStartAnswersNoWindowAndOneSentence)
{
    EXPECT_EQ(runChild("DISABLED_FailedStart"), 0);
}

// Qt's own texts and the 宋体 face inside the module whatever host loads
// it: installed at the library's start where the host has not, and left as
// they are where it has.
TEST(Module, SpeaksChineseInAnyHost)
{
    EXPECT_EQ(runChild("DISABLED_HostWithoutChinese"), 0);
    EXPECT_EQ(runChild("DISABLED_HostWithItsOwnChoices"), 0);
}

// The cases above, each run in a child process.
TEST(ModuleChild, DISABLED_HostWithoutChinese)
{
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(qint64(4000000 + getpid())));
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK")) << "a host without Chinese";
    ASSERT_TRUE(QFont::substitutes(QStringLiteral("宋体")).isEmpty());
    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    const QStringList faces = QFont::substitutes(QStringLiteral("宋体"));
    EXPECT_FALSE(faces.isEmpty());
    EXPECT_NE(QFontInfo(QFont(QStringLiteral("宋体"))).family(), QStringLiteral("DejaVu Sans"));
    lib.unload();
}

TEST(ModuleChild, DISABLED_HostWithItsOwnChoices)
{
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(qint64(3000000 + getpid())));
    // The host's own face for 宋体 and its own translations of Qt's texts.
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("DejaVu Serif"));
    auto *own = new QTranslator(qApp);
    ASSERT_TRUE(own->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    qApp->installTranslator(own);
    const int translators = int(qApp->findChildren<QTranslator *>().size());
    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    // Qt keeps substitutions in lower case.
    EXPECT_EQ(QFont::substitutes(QStringLiteral("宋体")), QStringList{QStringLiteral("dejavu serif")});
    EXPECT_EQ(int(qApp->findChildren<QTranslator *>().size()), translators) << "no second translator";
    lib.unload();
}


TEST(ModuleChild, DISABLED_LoadWithoutHostBlock)
{
    const qint64 handle = 7000000 + getpid();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(handle));
    ASSERT_EQ(blockSize(handle), -1);
    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    EXPECT_EQ(blockSize(handle), 352);
    const int fd = shm_open(blockPath(handle).constData(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    auto *view = static_cast<const uchar *>(mmap(nullptr, 352, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    for (int i = 0; i < 352; ++i)
        ASSERT_EQ(view[i], 0) << "byte " << i;
    munmap(const_cast<uchar *>(view), 352);
    ASSERT_TRUE(lib.unload());
    EXPECT_EQ(blockSize(handle), -1) << "a block the module created must go with it";
}

TEST(ModuleChild, DISABLED_LoadWithHostBlock)
{
    const qint64 handle = 8000000 + getpid();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(handle));
    const int fd = shm_open(blockPath(handle).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 352), 0);
    auto *view = static_cast<uchar *>(mmap(nullptr, 352, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    qToLittleEndian<quint32>(0x00F0E0D0, view + 256);
    qToLittleEndian<quint32>(0x00C0B0A0, view + 308);
    QByteArray before(reinterpret_cast<const char *>(view), 352);

    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    lib.unload();
    EXPECT_EQ(blockSize(handle), 352) << "the host's block outlives the module";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(view), 352), before);
    munmap(view, 352);
    shm_unlink(blockPath(handle).constData());
}

TEST(ModuleChild, DISABLED_ExportsAsAHostCallsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + dir.filePath(QStringLiteral("demo.db")), QString(), QString(),
                            &error))
        << error.toStdString();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(qint64(6000000 + getpid())));
    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    auto show = reinterpret_cast<TShowXsskmFunc>(lib.resolve("Show_XSSKM"));
    auto list = reinterpret_cast<TShowListFunc>(lib.resolve("SHOW_XSSKM_List"));
    ASSERT_TRUE(show && list);
    {
        qint32 code = -1;
        std::unique_ptr<QWidget> w(show(u"", 0, &code));
        ASSERT_TRUE(w);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(w->objectName(), QStringLiteral("FrmXSSKM"));
        EXPECT_EQ(qApp->property(kt::ModuleErrorProperty).toString(), QString());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        kt::TKtWindowMessage msg(kt::WM_KT_SELECTBOOK, kt::SelectBookParam, 1001);
        QCoreApplication::sendEvent(w.get(), &msg);
        auto *grid = w->findChild<QTableView *>(QStringLiteral("DBGridEh1"));
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->model()->rowCount(), 10);  // the demo data's subjects of 1001
        auto *iface = qobject_cast<kt::IModuleForm *>(w.get());
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->HostQuery(), 0);
        iface->RebuildTree();

        // The list alone, in a control of the host's, with no parameters yet.
        QWidget parent;
        parent.resize(400, 300);
        auto *frame = reinterpret_cast<QWidget *>(list(&parent, 1, [](void *, QString &) { return false; }, nullptr));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->parentWidget(), &parent);
        EXPECT_EQ(frame->objectName(), QString());
    }
    ktbeDisconnect();
    EXPECT_TRUE(lib.unload());
}

TEST(ModuleChild, DISABLED_FailedStart)
{
    // A folder where the block should be: it can be neither opened nor
    // created, even by the superuser.
    const qint64 handle = 5000000 + getpid();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(handle));
    const QString folder = QStringLiteral("/dev/shm/GlobalMemoryVariantOf%1").arg(handle);
    ASSERT_TRUE(QDir().mkpath(folder));
    QLibrary lib(kModule);
    const bool loaded = lib.load();
    QDir().rmdir(folder);
    ASSERT_TRUE(loaded) << lib.errorString().toStdString();
    auto show = reinterpret_cast<TShowXsskmFunc>(lib.resolve("Show_XSSKM"));
    auto list = reinterpret_cast<TShowListFunc>(lib.resolve("SHOW_XSSKM_List"));
    ASSERT_TRUE(show && list);

    qint32 code = -1;
    EXPECT_EQ(show(u"", 0, &code), nullptr);
    EXPECT_EQ(code, 0);
    const QString why = qApp->property(kt::ModuleErrorProperty).toString();
    EXPECT_TRUE(why.startsWith(QStringLiteral("销售商科目模块无法启动"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("GlobalMemoryVariantOf%1").arg(handle))) << why.toStdString();
    EXPECT_FALSE(why.contains(QLatin1Char('\n')));
    EXPECT_TRUE(why.endsWith(QStringLiteral("。")));

    qApp->setProperty(kt::ModuleErrorProperty, QString());
    QWidget parent;
    EXPECT_EQ(list(&parent, 1, nullptr, nullptr), nullptr);
    EXPECT_TRUE(parent.findChildren<QWidget *>().isEmpty());
    EXPECT_EQ(qApp->property(kt::ModuleErrorProperty).toString(), why);
    lib.unload();
}
