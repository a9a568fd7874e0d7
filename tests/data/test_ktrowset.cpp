// The ktrowset program, run as a user would run it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int code = -1;
    QString out, err;
};

ToolRun ktrowset(const QStringList &args)
{
    const QString bin = QStringLiteral(KT_BINARY_DIR "/bin/ktrowset");
    ToolRun r;
    if (!QFile::exists(bin))
        return r;
    QProcess p;
    p.start(bin, args);
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

#define NEED_BINARY()                                                             \
    if (!QFile::exists(QStringLiteral(KT_BINARY_DIR "/bin/ktrowset")))            \
    GTEST_SKIP() << "ktrowset is not built"

}  // namespace

TEST(ktrowset, PrintsFieldsAndRows)
{
    NEED_BINARY();
    const QString f = QStringLiteral(KT_FIXTURES_DIR "/ado/numeric_boundaries.xml");
    if (!QFile::exists(f))
        GTEST_SKIP() << "no fixtures";
    const ToolRun r = ktrowset({f});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{"# fields", "ID\tInteger\t0\t0", "VALUE_FIELD\tNumeric\t18\t4", "# rows 6", "1\t-922337.5808",
                                  "2\t-1.2345", "3\t0", "4\t1.2345", "5\t922337.5807", "6\t\\N"}));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(ktrowset, CsvQuotesAsRfc4180)
{
    NEED_BINARY();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
            "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
            "<s:ElementType name='row' content='eltOnly'>"
            "<s:AttributeType name='A'><s:datatype dt:type='string'/></s:AttributeType>"
            "<s:AttributeType name='B'><s:datatype dt:type='int'/></s:AttributeType>"
            "</s:ElementType></s:Schema><rs:data>"
            "<z:row A='x, &quot;y&quot;' B='1'/><z:row A='line&#10;two'/><z:row B='3' A='plain'/></rs:data></xml>");
    f.close();
    const ToolRun r = ktrowset({QStringLiteral("--csv"), path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("A,B\r\n\"x, \"\"y\"\"\",1\r\n\"line\ntwo\",\r\nplain,3\r\n"));
}

TEST(ktrowset, FailsWithOneLineOnBadFiles)
{
    NEED_BINARY();
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.xml"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02 not xml <<<");
    f.close();
    for (const QString &path : {garbage, dir.filePath(QStringLiteral("missing.xml"))}) {
        const ToolRun r = ktrowset({path});
        EXPECT_EQ(r.code, 1) << path.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("ktrowset: "))) << r.err.toStdString();
    }
    EXPECT_EQ(ktrowset({}).code, 1);
}

TEST(ktrowset, CsvTellsNullFromTheEmptyText)
{
    NEED_BINARY();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
            "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
            "<s:ElementType name='row' content='eltOnly'>"
            "<s:AttributeType name='A'><s:datatype dt:type='string'/></s:AttributeType>"
            "<s:AttributeType name='B'><s:datatype dt:type='string'/></s:AttributeType>"
            "</s:ElementType></s:Schema><rs:data>"
            "<z:row A='' B='x'/><z:row B=''/><z:row/><z:row A='&quot;' B=' '/></rs:data></xml>");
    f.close();
    const ToolRun r = ktrowset({QStringLiteral("--csv"), path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // As PostgreSQL's COPY ... CSV writes them: NULL is nothing, '' is "".
    EXPECT_EQ(r.out, QStringLiteral("A,B\r\n\"\",x\r\n,\"\"\r\n,\r\n\"\"\"\", \r\n"));
}
