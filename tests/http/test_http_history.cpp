// The history stays true when names are used again: an account-set number
// removed and made anew starts with no history, and a login removed and
// given to someone else does not lend the new person's name to the old
// person's changes.

#include "HttpTestSupport.h"

#include <map>
#include <vector>

using namespace kt::httptest;

namespace {

// The rows of an ADO rowset answer: each row's attributes.
std::vector<std::map<std::string, std::string>> rowsOf(const CallResult &r)
{
    std::vector<std::map<std::string, std::string>> out;
    pugi::xml_document d;
    if (!d.load_buffer(r.xml.constData(), size_t(r.xml.size())))
        return out;
    for (const pugi::xpath_node &n : d.select_nodes("//*[local-name()='row']")) {
        std::map<std::string, std::string> row;
        for (const pugi::xml_attribute a : n.node().attributes())
            row[a.name()] = a.value();
        out.push_back(std::move(row));
    }
    return out;
}

int admin(const TestDatabase &db, QStringList args, const QByteArray &input = {})
{
    QString out;
    args << QStringLiteral("--db") << db.url();
    const int code = runAdmin(args, input, &out);
    EXPECT_EQ(code, 0) << args.join(' ').toStdString() << ": " << out.toStdString();
    return code;
}

}  // namespace

TEST(HttpHistory, ANumberUsedAgainStartsWithNoHistory)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    admin(db, {"book", "add", "7001", "旧账套"});
    admin(db, {"grant", "admin", "book", "7001", "all"});
    auto a = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->call("XSSKM_Add", doc({{"FundID", "7001"}, {"JGID", "001"}, {"KMBM", "OLD1"}})).code, 1);
    ASSERT_GE(a->call("XSSKM_Del", doc({{"FundID", "7001"}, {"JGID", "001"}})).code, 0);
    ASSERT_EQ(a->call("XSSKM_History", doc({{"FundID", "7001"}, {"Deleted", "1"}})).code, 1) << "the old set's trail";

    admin(db, {"book", "remove", "7001"});
    admin(db, {"book", "add", "7001", "新账套"});
    admin(db, {"grant", "viewer", "book", "7001", "view"});
    admin(db, {"grant", "admin", "book", "7001", "all"});
    auto v = srv.connect("viewer", demoPassword(QStringLiteral("viewer")));
    ASSERT_TRUE(v);
    const CallResult deleted = v->call("XSSKM_History", doc({{"FundID", "7001"}, {"Deleted", "1"}}));
    EXPECT_EQ(deleted.code, 0) << deleted.xml.toStdString();
    const CallResult subject = v->call("XSSKM_History", doc({{"FundID", "7001"}, {"JGID", "001"}}));
    EXPECT_EQ(subject.code, 0) << subject.xml.toStdString();
    // The new set's own changes are its history.
    ASSERT_EQ(a->call("XSSKM_Add", doc({{"FundID", "7001"}, {"JGID", "001"}, {"KMBM", "NEW1"}})).code, 1);
    const auto rows = rowsOf(v->call("XSSKM_History", doc({{"FundID", "7001"}, {"JGID", "001"}})));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("VC_AFTER"), "NEW1");
}

TEST(HttpHistory, ALoginGivenToSomeoneElseKeepsTheOldChangesNameless)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    admin(db, {"user", "add", "wu", "--name", "吴甲"}, "amber-kettle-91\n");
    admin(db, {"grant", "wu", "book", "1001", "edit"});
    {
        auto wu = srv.connect("wu", QStringLiteral("amber-kettle-91"));
        ASSERT_TRUE(wu);
        ASSERT_GE(wu->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "BY-WU"}})).code, 0);
    }
    admin(db, {"user", "remove", "wu"});
    admin(db, {"user", "add", "wu", "--name", "吴乙"}, "copper-lantern-27\n");
    auto v = srv.connect("viewer", demoPassword(QStringLiteral("viewer")));
    ASSERT_TRUE(v);
    const auto rows = rowsOf(v->call("XSSKM_History", doc({{"FundID", "1001"}, {"JGID", "001"}})));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].at("VC_AFTER"), "BY-WU");
    EXPECT_EQ(rows[0].at("VC_LOGIN"), "wu");
    const auto name = rows[0].find("VC_NAME");
    EXPECT_TRUE(name == rows[0].end() || name->second.empty())
        << "the removed user's name is empty, not " << name->second;
}
