// BussinessMethod and the client connection over the embedded transport.

#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/data/RowsetXml.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks the client functions that open a connection, call business methods by name and answer
// questions about rights, against a server embedded in the test process and kept in a temporary
// database file. ktbeConnect or ktbeSetTransport installs one connection for the whole process,
// and the later free functions use it without being handed it, so TearDown has to drop it before
// the next test. The BussinessMethod overloads differ in text encoding and result type; the tests
// send them the same request and require the same code, text and result. A code below 0 means
// failure.
QString u8(const char *t) { return QString::fromUtf8(t); }

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The "sub" directory is not created here, so a successful connect also shows that a
        // missing parent directory gets made.
        m_path = m_dir.path() + QStringLiteral("/sub/demo.db");
    }
    void TearDown() override { ktbeDisconnect(); }
    // With both arguments left empty the login becomes admin. The ASSERT leaves only this helper:
    // after a failed connect the calling test is marked failed but runs on.
    void connectAs(const QString &user = {}, const QString &password = {})
    {
        QString e;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_path, user, password, &e)) << e.toStdString();
    }
    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(ClientTest, WithoutConnectionBothOverloadsFailWithText)
{
    // Makes the starting state explicit, so the checks below do not depend on what ran earlier in
    // the process.
    ktbeDisconnect();
    kt::Variant r16, r8;
    QString e16;
    QByteArray e8;
    const int c16 = BussinessMethod(QStringLiteral("XSSKM_List"), QStringLiteral("<param FundID=\"1001\"/>"), r16, e16);
    const int c8 = BussinessMethod(QByteArray("XSSKM_List"), QByteArray("<param FundID=\"1001\"/>"), r8, e8);
    EXPECT_LT(c16, 0);
    EXPECT_EQ(c16, c8);
    EXPECT_TRUE(e16.contains(u8("尚未连接")));
    EXPECT_EQ(QString::fromUtf8(e8), e16);
    EXPECT_TRUE(r16.isEmpty());
    // Without a connection the form's rights read as 0, the same as no rights, and not as a
    // negative code.
    EXPECT_EQ(GetFormGrantFunc(QStringLiteral("FrmXSSKM")), 0);
    // Filled beforehand on purpose: an array that began empty would pass the isEmpty check even if
    // the failing call never touched it.
    QByteArray bytes("stale");
    QString eb;
    EXPECT_EQ(BussinessMethod(QStringLiteral("XSSKM_List"), QStringLiteral("<param FundID=\"1001\"/>"), bytes, eb), c16);
    EXPECT_EQ(eb, e16);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(ktbeIsConnected());
    EXPECT_TRUE(ktbeCurrentUser().isEmpty());
}

TEST_F(ClientTest, EmbeddedFileIsCreatedSeededAndBothOverloadsAgree)
{
    EXPECT_FALSE(QFileInfo::exists(m_path));
    connectAs();
    EXPECT_TRUE(QFileInfo::exists(m_path));
    EXPECT_EQ(ktbeCurrentUser(), QStringLiteral("admin"));
    EXPECT_EQ(ktbeCurrentAddress(), QStringLiteral("embedded:") + m_path);

    const QString doc = QStringLiteral("<param FundID=\"1001\" ywlb=\"1\"/>");
    kt::Variant r16, r8;
    QString e16;
    QByteArray e8;
    const int c16 = BussinessMethod(QStringLiteral("XSSKM_List"), doc, r16, e16);
    const int c8 = BussinessMethod(QByteArray("XSSKM_List"), doc.toUtf8(), r8, e8);
    ASSERT_GE(c16, 0) << e16.toStdString();
    EXPECT_EQ(c16, c8);
    EXPECT_TRUE(e16.isEmpty());
    EXPECT_TRUE(e8.isEmpty());
    EXPECT_EQ(r16.toString(), r8.toString());
    const kt::rowset::ReadResult rr = kt::rowset::read(r16.toString().toUtf8());
    ASSERT_TRUE(rr.ok() && rr.recordset) << rr.error.toStdString();
    // On success the return code is the row count of the returned rowset. The check for more than
    // 0 below keeps two empty answers from passing as agreement.
    EXPECT_EQ(rr.recordset->recordCount(), c16);
    EXPECT_GT(c16, 0);

    // The result kept in UTF-8: the same text, byte for byte, while the
    // Variant's reader still gets it as text; the rows read the same.
    QByteArray bytes;
    QString eb;
    ASSERT_EQ(BussinessMethod(QStringLiteral("XSSKM_List"), doc, bytes, eb), c16) << eb.toStdString();
    EXPECT_TRUE(eb.isEmpty());
    EXPECT_TRUE(r16.isText());
    EXPECT_EQ(bytes, r16.toString().toUtf8());
    // Each of these Chinese characters is one UTF-16 unit but three bytes in UTF-8, so the byte
    // count must exceed the character count.
    EXPECT_GT(bytes.size(), r16.toString().size()) << "the demo list carries Chinese names, so an encoding slip shows";

    // The dialog's institution list: 8-bit overload, empty parameter text.
    kt::Variant inst;
    QByteArray ie;
    EXPECT_EQ(BussinessMethod(QByteArray("XSSKM_Get_TaXssList"), QByteArray(), inst, ie), 12);

    // An error reads the same in both encodings.
    const QString bad = QStringLiteral("<param FundID=\"abc\"/>");
    // r16 and r8 still hold the rows of the successful calls, so the isEmpty check below shows
    // that a failure clears the earlier result.
    const int b16 = BussinessMethod(QStringLiteral("XSSKM_List"), bad, r16, e16);
    const int b8 = BussinessMethod(QByteArray("XSSKM_List"), bad.toUtf8(), r8, e8);
    EXPECT_LT(b16, 0);
    EXPECT_EQ(b16, b8);
    EXPECT_FALSE(e16.isEmpty());
    EXPECT_EQ(QString::fromUtf8(e8), e16);
    EXPECT_TRUE(r16.isEmpty());
    EXPECT_EQ(BussinessMethod(QStringLiteral("XSSKM_List"), bad, bytes, eb), b16);
    EXPECT_EQ(eb, e16);
    EXPECT_TRUE(bytes.isEmpty()) << "a failed call leaves no earlier result behind";
    // Bytes that are not UTF-8 reach the server as they are and are refused.
    EXPECT_EQ(BussinessMethod(QByteArray("XSSKM_List"), QByteArray("<param FundID=\"1001\" ywlb=\"\xb9\xdc\"/>"), r8, e8),
              kt::engine::err::Malformed);
    EXPECT_TRUE(QString::fromUtf8(e8).contains(u8("UTF-8")));

    // A second connection to the same file does not seed again.
    ktbeDisconnect();
    connectAs();
    // Seeding that added its rows a second time would push the count above c16.
    EXPECT_EQ(BussinessMethod(QStringLiteral("XSSKM_List"), doc, r16, e16), c16);
}

TEST_F(ClientTest, NamedLoginsAndRights)
{
    connectAs();  // creates and seeds
    QString e;
    // The file was already seeded by the connect above, so what fails here is the password and not
    // a missing database.
    EXPECT_FALSE(ktbeConnect(QStringLiteral("embedded:") + m_path, QStringLiteral("clerk"), QStringLiteral("wrong"), &e));
    EXPECT_EQ(e, u8("用户名或密码错误"));
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    EXPECT_EQ(ktbeCurrentUser(), QStringLiteral("clerk"));

    QWidget form;
    form.setObjectName(QStringLiteral("FrmXSSKM"));
    // The child has no object name of its own; the form's name can only be found by going up from
    // the widget.
    QWidget child(&form);
    EXPECT_EQ(ktbeFormName(&child), QStringLiteral("FrmXSSKM"));
    EXPECT_EQ(GetFormGrantFunc(&child), 1);
    EXPECT_EQ(GetFormGrantFunc(QStringLiteral("NoSuchForm")), 0);

    QList<KtBookGrant> books;
    QString be;
    // The return value is the number of account sets the clerk can see, and the ASSERT guards the
    // at() calls below, which need four entries. Leaving out the second type drops the entry of
    // kind 2, so the same query then gives 3.
    ASSERT_EQ(ktbeBookGrants(u8("管理账套+侧袋账套"), &books, &be), 4) << be.toStdString();
    EXPECT_EQ(books.at(0).ztbh, 1001);
    EXPECT_EQ(books.at(0).rights, 1);
    EXPECT_EQ(books.at(2).ztbh, 1003);
    EXPECT_EQ(books.at(2).rights, 3);
    EXPECT_EQ(books.at(3).kind, 2);
    ASSERT_EQ(ktbeBookGrants(u8("管理账套"), &books, &be), 3);

    // The clerk may not delete in 1001: refused on the server with a text.
    kt::Variant r;
    QString de;
    // The clerk's rights in 1001 were read above as 1, against 3 in 1003, and 1 does not include
    // deleting.
    EXPECT_LT(BussinessMethod(QStringLiteral("XSSKM_Del"), QStringLiteral("<Params JGID=\"001\" FundID=\"1001\"/>"), r, de), 0);
    EXPECT_TRUE(de.contains(u8("删除权限")));
}

// A transport that fails inside: the caller gets a code below 0 and a
// text, never the exception.
class ThrowingTransport : public kt::be::Transport {
public:
    kt::be::CallResult call(const QString &, const QByteArray &) override { throw std::runtime_error("boom"); }
    QString user() const override { return QStringLiteral("x"); }
};

TEST_F(ClientTest, TransportFailuresBecomeResultsBelowZero)
{
    // Installs the transport directly, without an address to parse or a login. Ownership moves in
    // with the unique_ptr, and TearDown disconnects it like any other connection.
    ktbeSetTransport(std::make_unique<ThrowingTransport>(), QStringLiteral("test:"));
    kt::Variant r;
    QString e;
    QByteArray e8;
    EXPECT_LT(BussinessMethod(QStringLiteral("XSSKM_List"), QStringLiteral("<param FundID=\"1001\"/>"), r, e), 0);
    EXPECT_TRUE(e.contains(u8("业务调用失败")));
    EXPECT_LT(BussinessMethod(QByteArray("XSSKM_Item"), QByteArray(), r, e8), 0);
    // The method and parameters differ from the first call, yet the text is equal: it depends on
    // the failure, not on what was asked.
    EXPECT_EQ(QString::fromUtf8(e8), e);
    EXPECT_TRUE(r.isEmpty());
    QByteArray bytes("stale");
    QString eb;
    EXPECT_LT(BussinessMethod(QStringLiteral("XSSKM_List"), QStringLiteral("<param FundID=\"1001\"/>"), bytes, eb), 0);
    EXPECT_EQ(eb, e);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(GetFormGrantFunc(QStringLiteral("FrmXSSKM")), 0);
}

TEST_F(ClientTest, BadAddressesAreRefusedClearly)
{
    QString e;
    EXPECT_FALSE(ktbeConnect(QStringLiteral("ftp://x"), QString(), QString(), &e));
    EXPECT_TRUE(e.contains(u8("无法识别的服务器地址")));
    // The scheme is known here but no file path follows it, and that is refused as well.
    EXPECT_FALSE(ktbeConnect(QStringLiteral("embedded:"), QString(), QString(), &e));
    EXPECT_FALSE(e.isEmpty());
    EXPECT_FALSE(ktbeIsConnected());
}

}  // namespace
