// A list in pieces over HTTP: the transport keeps the whole body and hands
// it out in slices, so that the client decodes it as it goes; joined, the
// slices are the answer, and a refusal comes in the words of the call.

#include "HttpTestSupport.h"

#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "platform/data/RowsetStream.h"

using namespace kt::httptest;

namespace {

TEST(HttpStream, SlicesJoinToTheAnswerAndDecodeAsTheWhole)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    QString e;
    ASSERT_TRUE(ktbeConnect(srv.address(), QStringLiteral("admin"), demoPassword(QStringLiteral("admin")), &e))
        << e.toStdString();

    const QString all = QStringLiteral("<param FundID=\"-1\" ywlb=\"1\"/>");
    QByteArray whole;
    QString error;
    const int code = BussinessMethod(QStringLiteral("XSSKM_List"), all, whole, error);
    ASSERT_GT(code, 0) << error.toStdString();
    int opened = 0;
    auto s = BussinessStream(QStringLiteral("XSSKM_List"), all, 1, opened, error);
    ASSERT_TRUE(s) << error.toStdString();
    QByteArray joined;
    int pieces = 0;
    kt::rowset::RowsetStreamReader reader;
    for (QByteArray piece; piece.clear(), s->next(&piece); ++pieces) {
        joined += piece;
        EXPECT_TRUE(reader.feed(piece));
    }
    EXPECT_EQ(joined, whole);
    EXPECT_GT(pieces, 1) << "a body of " << whole.size() << " bytes in slices";
    EXPECT_EQ(s->result().code, code);
    const kt::rowset::ReadResult r = reader.finish();
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    const kt::RecordsetPtr expected = kt::XmlToRecordSet(QByteArrayView(whole));
    ASSERT_TRUE(expected && r.recordset);
    EXPECT_EQ(r.recordset->recordCount(), expected->recordCount());
    EXPECT_EQ(r.recordset->textAt(r.recordset->recordCount(), 2), expected->textAt(expected->recordCount(), 2));

    // Refused before any row, in the words of the call.
    const QString hidden = QStringLiteral("<param FundID=\"9999\" ywlb=\"1\"/>");
    QString callError;
    const int refused = BussinessMethod(QStringLiteral("XSSKM_List"), hidden, whole, callError);
    ASSERT_LT(refused, 0);
    EXPECT_FALSE(BussinessStream(QStringLiteral("XSSKM_List"), hidden, 1, opened, error));
    EXPECT_EQ(opened, refused);
    EXPECT_EQ(error, callError);
    ktbeDisconnect();
}

}  // namespace
