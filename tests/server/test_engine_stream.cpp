// Answers in pieces: joined, the pieces are the method's answer byte for
// byte; refusals come before any row in the words of the call; another
// call on the engine while a stream is open neither interleaves with it
// nor changes what it answers.

#include "tests/server/EngineFixture.h"

namespace kt::test {
namespace {

using kt::engine::RowStream;

// Where an answer is checked, the reference is what call() returned for the same login, method and
// parameters, so no expected XML is spelled out here.
class EngineStreamTest : public EngineTest {
protected:
    // A null pointer means the call was refused and the reason is in *refusal, so callers test the
    // pointer before they touch the stream.
    std::unique_ptr<RowStream> open(const char *login, const char *method, const QByteArray &params,
                                    CallResult *refusal)
    {
        return engine->openStream(0, QString::fromLatin1(login), QString::fromLatin1(method), params, refusal);
    }
    // The pieces of at most `rows` rows, joined; *pieces counts them.
    static QByteArray drain(RowStream &s, int rows, int *pieces = nullptr)
    {
        QByteArray all;
        int n = 0;
        // next() gets the same buffer each time and the result is compared with the whole answer,
        // so it has to append and not overwrite. The call that returns false is not counted as a
        // piece.
        while (s.next(rows, &all))
            ++n;
        if (pieces)
            *pieces = n;
        return all;
    }
};

TEST_P(EngineStreamTest, JoinedPiecesAreTheAnswer)
{
    seed();
    const struct {
        const char *method;
        QByteArray params;
    } calls[] = {
        {"XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}})},
        {"XSSKM_List", doc({{"FundID", "-1"}, {"ywlb", "1"}})},
        {"XSSKM_List", doc({{"FundID", "2002"}, {"ywlb", "1"}})},  // an account set without subjects
        {"GetBookGrantList", doc({{"BookType", QStringLiteral("管理账套+侧袋账套")}})},
    };
    for (const auto &c : calls) {
        const CallResult whole = call("admin", c.method, c.params);
        // Zero passes: an account set without subjects is still an answer, and only a negative
        // code is a refusal.
        ASSERT_GE(whole.code, 0) << whole.error.toStdString();
        // 1 cuts as finely as possible, 3 groups rows and 100000 asks for far more at once; the
        // joined bytes may not depend on the size.
        for (int rows : {1, 3, 100000}) {
            CallResult refusal;
            auto s = open("admin", c.method, c.params, &refusal);
            ASSERT_TRUE(s) << refusal.error.toStdString();
            int pieces = 0;
            EXPECT_EQ(drain(*s, rows, &pieces), whole.xml) << c.method << " " << c.params.toStdString() << " " << rows;
            EXPECT_TRUE(s->atEnd());
            EXPECT_EQ(s->result().code, whole.code);
            // With 5 rows the loop must count 5 pieces or more, while a stream that held
            // everything back and gave it in one piece would count 1. An answer of one row could
            // not show the difference, and on PostgreSQL the answer comes whole.
            const bool rowByRow = !m_backend->isPg() && QByteArray(c.method) == "XSSKM_List" && rows == 1 && whole.code > 1;
            if (rowByRow) {
                EXPECT_GE(pieces, whole.code) << "one row a piece";
            }
        }
    }
}

TEST_P(EngineStreamTest, RefusalsComeBeforeAnyRowInTheCallsWords)
{
    seed();
    const struct {
        const char *login;
        QByteArray params;
    } cases[] = {
        {"clerk", doc({{"FundID", "1004"}, {"ywlb", "1"}})},   // no rights row: invisible
        {"admin", doc({{"FundID", "x"}, {"ywlb", "1"}})},      // not a number
        {"admin", QByteArray("<param FundID='1001'")},         // not well-formed
        {"nobody", doc({{"FundID", "1001"}, {"ywlb", "1"}})},  // unknown caller
    };
    for (const auto &c : cases) {
        const CallResult whole = call(c.login, "XSSKM_List", c.params);
        // The plain call has to refuse first, otherwise there would be no code and wording to
        // compare the stream's refusal with.
        ASSERT_LT(whole.code, 0) << c.params.toStdString();
        CallResult refusal;
        EXPECT_FALSE(open(c.login, "XSSKM_List", c.params, &refusal)) << c.params.toStdString();
        EXPECT_EQ(refusal.code, whole.code) << c.params.toStdString();
        EXPECT_EQ(refusal.error, whole.error) << c.params.toStdString();
    }
}

TEST_P(EngineStreamTest, AnotherCallWhileOpenDrainsTheStreamFirst)
{
    seed();
    const QByteArray list = doc({{"FundID", "1001"}, {"ywlb", "1"}});
    const CallResult before = call("admin", "XSSKM_List", list);
    // The delete below takes its JGID from valueAt(2, 1), which needs a third row.
    ASSERT_GT(before.code, 2);
    CallResult refusal;
    auto s = open("admin", "XSSKM_List", list, &refusal);
    ASSERT_TRUE(s) << refusal.error.toStdString();
    QByteArray got;
    ASSERT_TRUE(s->next(1, &got));
    // A write and a second list on the same connection, mid-stream.
    const CallResult del = call("admin", "XSSKM_Del", doc({{"FundID", "1001"}, {"JGID", rows(before)->valueAt(2, 1).toString()}}));
    ASSERT_GE(del.code, 0) << del.error.toStdString();
    const CallResult after = call("admin", "XSSKM_List", list);
    // The new list sees the delete and the open stream does not: with 5 rows before, this answers
    // 4 and the stream still ends at 5.
    EXPECT_EQ(after.code, before.code - 1);
    got += drain(*s, 1);
    EXPECT_EQ(got, before.xml);
    EXPECT_EQ(s->result().code, before.code);
}

TEST_P(EngineStreamTest, AStreamOutlivingItsEngineFailsCleanly)
{
    seed();
    CallResult refusal;
    auto s = open("admin", "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}), &refusal);
    ASSERT_TRUE(s) << refusal.error.toStdString();
    QByteArray got;
    ASSERT_TRUE(s->next(1, &got));
    // The stream object is still held here, so from now on it must notice that its engine is gone
    // and not reach into it.
    engine.reset();
    QByteArray rest;
    if (!m_backend->isPg()) {  // on PostgreSQL the answer came whole
        // Rows are still owed at this point, so the end has to be reported as a failure with a
        // code and a text, not as a normal end.
        EXPECT_FALSE(s->next(1, &rest));
        EXPECT_LT(s->result().code, 0);
        EXPECT_FALSE(s->result().error.isEmpty());
    }
}

TEST_P(EngineStreamTest, AValueNoXmlCanHoldFailsTheCallAndTheStreamAlike)
{
    seed();
    QString e;
    // U+FFFE is a character XML 1.0 does not allow even as a reference. Storing it must succeed,
    // so that the failure arises only when the answer is written.
    ASSERT_TRUE(engine->addInstitution(QStringLiteral("HBAD"), QStringLiteral("bad ") + QChar(0xFFFE), 1, &e))
        << e.toStdString();
    // The list shows an institution's name through a subject that refers to it, so the bad name
    // needs this row to get into the answer.
    const CallResult add = call("admin", "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "HBAD"}, {"KMBM", "K1"}}));
    ASSERT_GE(add.code, 0) << add.error.toStdString();
    const QByteArray list = doc({{"FundID", "1001"}, {"ywlb", "1"}});
    const CallResult whole = call("admin", "XSSKM_List", list);
    EXPECT_EQ(whole.code, kt::engine::err::Failed);
    EXPECT_TRUE(whole.error.contains(QStringLiteral("VC_JGMC"))) << whole.error.toStdString();
    EXPECT_TRUE(whole.xml.isEmpty());
    CallResult refusal;
    auto s = open("admin", "XSSKM_List", list, &refusal);
    // Both outcomes are accepted: a backend that builds the answer first refuses at opening, one
    // that streams fails on the way.
    if (!s) {
        EXPECT_EQ(refusal.code, whole.code);
        return;
    }
    // The drained bytes are ignored, since good rows may have gone out before the bad one;
    // result() is what tells of the failure.
    drain(*s, 2);
    EXPECT_EQ(s->result().code, whole.code);
    EXPECT_EQ(s->result().error, whole.error);
}

// The parameter is also the suffix of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, EngineStreamTest, ::testing::Values("sqlite", "pg"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace kt::test
