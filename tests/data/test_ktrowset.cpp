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

TEST(ktrowset, ShowsEveryAdoFixture)
{
    NEED_BINARY();
    if (!QDir(QStringLiteral(KT_FIXTURES_DIR "/ado")).exists())
        GTEST_SKIP() << "no fixtures";
    struct Case {
        const char *file;
        QStringList lines;
        QString csv;
    } cases[] = {
        {"types_basic.xml",
         {"# fields", "ID\tInteger\t0\t0", "FLAG\tBoolean\t0\t0", "AMOUNT\tCurrency\t0\t0", "RATIO\tDouble\t0\t0",
          "WHEN_AT\tDateTime\t0\t0", "# rows 2", "1\tTrue\t1234.56\t3.14159\t2001-02-03 04:05:06",
          "-2\tFalse\t-7.89\t-0.25\t1999-12-31 23:59:58"},
         "ID,FLAG,AMOUNT,RATIO,WHEN_AT\r\n1,True,1234.56,3.14159,2001-02-03 04:05:06\r\n-2,False,-7.89,-0.25,1999-12-31 23:59:58\r\n"},
        {"name_mapping_changes.xml",
         {"# fields", "ID\tInteger\t0\t0", "Field Space Text\tWString\t0\t0", "1LeadingInteger\tInteger\t0\t0",
          "Name-With-Dash\tString\t0\t0", QStringLiteral("한글 필드\tWString\t0\t0"), "# rows 3",
          QStringLiteral("1\talpha-updated\t11\tdash-one-updated\t한글_4_값"), QStringLiteral("3\tgamma\t30\tdash-three\t한글_3_값"),
          QStringLiteral("4\tdelta\t40\tdash-four\t한글_5_값")},
         QStringLiteral("ID,Field Space Text,1LeadingInteger,Name-With-Dash,한글 필드\r\n1,alpha-updated,11,dash-one-updated,한글_4_값\r\n"
                        "3,gamma,30,dash-three,한글_3_값\r\n4,delta,40,dash-four,한글_5_값\r\n")},
        {"numeric_boundaries.xml",
         {"# fields", "ID\tInteger\t0\t0", "VALUE_FIELD\tNumeric\t18\t4", "# rows 6", "1\t-922337.5808", "2\t-1.2345", "3\t0",
          "4\t1.2345", "5\t922337.5807", "6\t\\N"},
         "ID,VALUE_FIELD\r\n1,-922337.5808\r\n2,-1.2345\r\n3,0\r\n4,1.2345\r\n5,922337.5807\r\n6,\r\n"},
        {"empty.xml", {"# fields", "ID\tInteger\t0\t0", "NAME\tWString\t0\t0", "# rows 0"}, "ID,NAME\r\n"},
        {"docs_shippers.xml",
         {"# fields", "ShipperID\tInteger\t10\t0", "CompanyName\tWString\t0\t0", "Phone\tWString\t0\t0", "# rows 3",
          "1\tSpeedy Express\t(503) 555-9831", "2\tUnited Package\t(503) 555-3199", "3\tFederal Shipping\t(503) 555-9931"},
         "ShipperID,CompanyName,Phone\r\n1,Speedy Express,(503) 555-9831\r\n2,United Package,(503) 555-3199\r\n"
         "3,Federal Shipping,(503) 555-9931\r\n"},
    };
    for (const Case &c : cases) {
        const QString path = QStringLiteral(KT_FIXTURES_DIR "/ado/") + QLatin1String(c.file);
        const ToolRun r = ktrowset({path});
        EXPECT_EQ(r.code, 0) << c.file << ": " << r.err.toStdString();
        EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.lines) << c.file;
        EXPECT_TRUE(r.err.isEmpty()) << c.file;
        const ToolRun csv = ktrowset({QStringLiteral("--csv"), path});
        EXPECT_EQ(csv.code, 0) << c.file;
        EXPECT_EQ(csv.out, c.csv) << c.file;
    }
}

TEST(ktrowset, TimesAndBadValuesAsTheLibraryReadsThem)
{
    NEED_BINARY();
    QTemporaryDir dir;
    const QByteArray head =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row' content='eltOnly'>"
        "<s:AttributeType name='T'><s:datatype dt:type='time'/></s:AttributeType>"
        "<s:AttributeType name='N'><s:datatype dt:type='i2'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data>";
    auto write = [&](const char *name, const QByteArray &rows) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head + rows + "</rs:data></xml>");
        return path;
    };
    const ToolRun ok = ktrowset({write("t.xml", "<z:row T='00:00:00' N='-32768'/><z:row T='23:59:59' N='32767'/>")});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.out.endsWith(QStringLiteral("# rows 2\n00:00:00\t-32768\n23:59:59\t32767\n"))) << ok.out.toStdString();
    const QByteArray bad = head + "<z:row T='01:00:00' N='40000'/>";
    const ToolRun r = ktrowset({write("bad.xml", "<z:row T='01:00:00' N='40000'/>")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QStringLiteral("ktrowset: %1: row 1, field \"N\": 40000 is out of the range of SmallInt (-32768 to 32767) (at byte %2)\n")
                         .arg(dir.filePath(QStringLiteral("bad.xml")))
                         .arg(bad.indexOf("40000")));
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

TEST(ktrowset, ForcedNullsOfPendingRowsShowAsNull)
{
    // A row inserted or changed but not yet saved names its NULL fields in
    // rs:forcenull (separated by blanks or tabs): those print as NULL, the
    // others keep their own or their original's value.
    NEED_BINARY();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pending.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
            "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
            "<s:ElementType name='row' content='eltOnly' rs:updatable='true'>"
            "<s:AttributeType name='ID'><s:datatype dt:type='int'/></s:AttributeType>"
            "<s:AttributeType name='NAME' rs:maybenull='true'><s:datatype dt:type='string'/></s:AttributeType>"
            "<s:AttributeType name='N' rs:maybenull='true'><s:datatype dt:type='i2'/></s:AttributeType>"
            "</s:ElementType></s:Schema><rs:data>"
            "<rs:insert><z:row ID='1' rs:forcenull='NAME N'/><z:row ID='2' NAME='b' rs:forcenull='N'/></rs:insert>"
            "<rs:update><rs:original><z:row ID='3' NAME='before' N='7'/></rs:original>"
            "<z:row rs:forcenull='NAME&#9;N'/></rs:update>"
            "<rs:update><rs:original><z:row ID='4' NAME='kept' N='8'/></rs:original>"
            "<z:row rs:forcenull='N'/></rs:update>"
            "<z:row ID='5' NAME='' N='0'/></rs:data></xml>");
    f.close();
    const ToolRun r = ktrowset({path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("# rows 5\n1\t\\N\t\\N\n2\tb\t\\N\n3\t\\N\t\\N\n4\tkept\t\\N\n5\t\t0\n")))
        << r.out.toStdString();
}
