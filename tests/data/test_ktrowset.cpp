// The ktrowset program, run as a user would run it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    // Stays -1 if the program is missing or does not finish in time, and becomes -2 after a crash.
    // Neither can be mistaken for the exit codes 0 and 1 that the tests expect.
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

// A rowset document as ADO writes it: the namespaces, the schema with this
// element type, and these rows in the one rs:data.
QByteArray rowsetDoc(const QByteArray &elementType, const QByteArray &data)
{
    return QByteArray("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                      "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>")
           + elementType + "</s:Schema><rs:data>" + data + "</rs:data></xml>";
}

// Writes `text` to the file `name` in dir; answers its path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(text);
    return path;
}

#define NEED_BINARY()                                                             \
    if (!QFile::exists(QStringLiteral(KT_BINARY_DIR "/bin/ktrowset")))            \
    GTEST_SKIP() << "ktrowset is not built"

}  // namespace

TEST(ktrowset, PrintsFieldsAndRows)
{
    NEED_BINARY();
    const QString f = QStringLiteral(KT_FIXTURES_DIR "/ado/numbers.xml");
    ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
    const ToolRun r = ktrowset({f});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{"# fields", "ID\tInteger\t10\t0", "AMOUNT\tNumeric\t18\t4", "# rows 6", "1\t-99999999999999.9999",
                                  "2\t-0.5", "3\t0", "4\t0.0001", "5\t99999999999999.9999", "6\t\\N"}));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(ktrowset, ShowsEveryAdoFixture)
{
    NEED_BINARY();
    ASSERT_TRUE(QDir(QStringLiteral(KT_FIXTURES_DIR "/ado")).exists());
    struct Case {
        const char *file;
        QStringList lines;
        QString csv;
    } cases[] = {
        {"pending_changes.xml",
         {"# fields", "ID\tInteger\t10\t0", "Unit Price\tCurrency\t19\t0", "2nd-Label\tWString\t0\t0", QStringLiteral("비고 메모\tWString\t0\t0"),
          "# rows 4", QStringLiteral("10\t1.25\tkept\t그대로"), "20\t2.5\tafter\t\\N", QStringLiteral("40\t\\N\tnew one\t새 행"), "50\t\\N\t\t\\N"},
         QStringLiteral("ID,Unit Price,2nd-Label,비고 메모\r\n10,1.25,kept,그대로\r\n20,2.5,after,\r\n40,,new one,새 행\r\n50,,\"\",\r\n")},
        {"numbers.xml",
         {"# fields", "ID\tInteger\t10\t0", "AMOUNT\tNumeric\t18\t4", "# rows 6", "1\t-99999999999999.9999", "2\t-0.5", "3\t0",
          "4\t0.0001", "5\t99999999999999.9999", "6\t\\N"},
         "ID,AMOUNT\r\n1,-99999999999999.9999\r\n2,-0.5\r\n3,0\r\n4,0.0001\r\n5,99999999999999.9999\r\n6,\r\n"},
        {"empty.xml", {"# fields", "CODE\tWString\t0\t0", "QTY\tSmallInt\t5\t0", "# rows 0"}, "CODE,QTY\r\n"},
        {"gb2312.xml", {"# fields", "VC_CODE\tWString\t0\t0", "VC_NAME\tWString\t0\t0", "# rows 2", QStringLiteral("2201.01\t销售商一"),
                        QStringLiteral("2201.02\t中文名称")},
         QStringLiteral("VC_CODE,VC_NAME\r\n2201.01,销售商一\r\n2201.02,中文名称\r\n")},
        {"shaped.xml", {"# fields", "CUST\tWString\t0\t0", "# rows 3", "north", "south", "west"}, "CUST\r\nnorth\r\nsouth\r\nwest\r\n"},
        {"double_quotes.xml",
         {"# fields", "DepotID\tInteger\t10\t0", "City\tWString\t0\t0", "# rows 2", "7\tHarbour & Quay", "8\t\"Hill\""},
         "DepotID,City\r\n7,Harbour & Quay\r\n8,\"\"\"Hill\"\"\"\r\n"},
        {"utf16.xml", {"# fields", "ID\tInteger\t0\t0", "NAME\tWString\t0\t0", "# rows 2", QStringLiteral("1\t十六位"), QStringLiteral("2\t\U0001F600 pair")},
         QStringLiteral("ID,NAME\r\n1,十六位\r\n2,\U0001F600 pair\r\n")},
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

TEST(ktrowset, EdgesOfTheFormatGiveTheRightValueOrRowFieldAndValue)
{
    NEED_BINARY();
    QTemporaryDir dir;
    auto doc = [](const char *datatype, const QByteArray &rows) {
        return rowsetDoc(QByteArray("<s:ElementType name='row' content='eltOnly'><s:AttributeType name='V'><s:datatype ")
                             + datatype + "/></s:AttributeType></s:ElementType>",
                         rows);
    };
    struct Case {
        QByteArray xml;
        QByteArray csv;     // the output, or
        const char *error;  // the one line after the file's name
    } cases[] = {
        {doc("dt:type='string'", "<z:row V='a&#0;b'/>"), QByteArray("V\r\na\0b\r\n", 8), nullptr},
        {doc("dt:type='date'", "<z:row V='2001-02-03T04:05:06'/>"), "V\r\n2001-02-03 04:05:06\r\n", nullptr},
        {doc("dt:type='time'", "<z:row V='04:05:06.250'/>"), "V\r\n04:05:06.250\r\n", nullptr},
        {doc("dt:type='dateTime.tz'", "<z:row V='9999-12-31T23:59:00-14:00'/>"), {},
         "row 1, field \"V\": \"9999-12-31T23:59:00-14:00\" is out of the range of DateTime"},
        {doc("dt:type='bin.hex'", "<z:row V='zz'/>"), {}, "row 1, field \"V\": \"zz\" is not a valid Binary value"},
        {doc("dt:type='uuid'", "<z:row V='6b29fc40-ca47-1067-b31d-00dd010662da'/>"), {},
         "row 1, field \"V\": \"6b29fc40-ca47-1067-b31d-00dd010662da\" is not a valid Guid value"},
        {doc("dt:type='r4'", "<z:row V='1e39'/>"), {}, "row 1, field \"V\": \"1e39\" is out of the range of Single"},
        {doc("dt:type='string'", "<z:row V='1'/>").replace("</rs:data>", "</rs:data><rs:data><z:row V='2'/></rs:data>"), {},
         "a second <rs:data> element: a rowset has its rows in one"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = writeFile(dir, QStringLiteral("e%1.xml").arg(n++), c.xml);
        const ToolRun r = ktrowset({QStringLiteral("--csv"), path});
        if (!c.csv.isEmpty()) {
            EXPECT_EQ(r.code, 0) << c.xml.toStdString() << ": " << r.err.toStdString();
            EXPECT_EQ(r.out.toUtf8(), c.csv) << c.xml.toStdString();
        } else {
            EXPECT_EQ(r.code, 1) << c.xml.toStdString();
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("ktrowset: %1: %2").arg(path, QString::fromUtf8(c.error)))) << r.err.toStdString();
        }
    }
}

TEST(ktrowset, TimesAndBadValuesAsTheLibraryReadsThem)
{
    NEED_BINARY();
    QTemporaryDir dir;
    auto doc = [](const QByteArray &rows) {
        return rowsetDoc("<s:ElementType name='row' content='eltOnly'>"
                         "<s:AttributeType name='T'><s:datatype dt:type='time'/></s:AttributeType>"
                         "<s:AttributeType name='N'><s:datatype dt:type='i2'/></s:AttributeType>"
                         "</s:ElementType>",
                         rows);
    };
    auto write = [&](const char *name, const QByteArray &rows) { return writeFile(dir, QLatin1String(name), doc(rows)); };
    const ToolRun ok = ktrowset({write("t.xml", "<z:row T='00:00:00' N='-32768'/><z:row T='23:59:59' N='32767'/>")});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.out.endsWith(QStringLiteral("# rows 2\n00:00:00\t-32768\n23:59:59\t32767\n"))) << ok.out.toStdString();
    const QByteArray bad = doc("<z:row T='01:00:00' N='40000'/>");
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
    const QString path = writeFile(dir, QStringLiteral("q.xml"),
                                   rowsetDoc("<s:ElementType name='row' content='eltOnly'>"
                                             "<s:AttributeType name='A'><s:datatype dt:type='string'/></s:AttributeType>"
                                             "<s:AttributeType name='B'><s:datatype dt:type='int'/></s:AttributeType>"
                                             "</s:ElementType>",
                                             "<z:row A='x, &quot;y&quot;' B='1'/><z:row A='line&#10;two'/><z:row B='3' A='plain'/>"));
    const ToolRun r = ktrowset({QStringLiteral("--csv"), path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("A,B\r\n\"x, \"\"y\"\"\",1\r\n\"line\ntwo\",\r\nplain,3\r\n"));
}

TEST(ktrowset, FailsWithOneLineOnBadFiles)
{
    NEED_BINARY();
    QTemporaryDir dir;
    const QString garbage = writeFile(dir, QStringLiteral("garbage.xml"), "\x01\x02 not xml <<<");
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
    const QString path = writeFile(dir, QStringLiteral("n.xml"),
                                   rowsetDoc("<s:ElementType name='row' content='eltOnly'>"
                                             "<s:AttributeType name='A'><s:datatype dt:type='string'/></s:AttributeType>"
                                             "<s:AttributeType name='B'><s:datatype dt:type='string'/></s:AttributeType>"
                                             "</s:ElementType>",
                                             "<z:row A='' B='x'/><z:row B=''/><z:row/><z:row A='&quot;' B=' '/>"));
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
    const QString path = writeFile(dir, QStringLiteral("pending.xml"),
                                   rowsetDoc("<s:ElementType name='row' content='eltOnly' rs:updatable='true'>"
                                             "<s:AttributeType name='ID'><s:datatype dt:type='int'/></s:AttributeType>"
                                             "<s:AttributeType name='NAME' rs:maybenull='true'><s:datatype dt:type='string'/></s:AttributeType>"
                                             "<s:AttributeType name='N' rs:maybenull='true'><s:datatype dt:type='i2'/></s:AttributeType>"
                                             "</s:ElementType>",
                                             "<rs:insert><z:row ID='1' rs:forcenull='NAME N'/><z:row ID='2' NAME='b' rs:forcenull='N'/></rs:insert>"
                                             "<rs:update><rs:original><z:row ID='3' NAME='before' N='7'/></rs:original>"
                                             "<z:row rs:forcenull='NAME&#9;N'/></rs:update>"
                                             "<rs:update><rs:original><z:row ID='4' NAME='kept' N='8'/></rs:original>"
                                             "<z:row rs:forcenull='N'/></rs:update>"
                                             "<z:row ID='5' NAME='' N='0'/>"));
    const ToolRun r = ktrowset({path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("# rows 5\n1\t\\N\t\\N\n2\tb\t\\N\n3\t\\N\t\\N\n4\tkept\t\\N\n5\t\t0\n")))
        << r.out.toStdString();
}
