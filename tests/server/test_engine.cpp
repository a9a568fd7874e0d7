// The engine suite, on SQLite and (with KT_TEST_PG_URL) on PostgreSQL.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>

#include <latch>
#include <thread>

namespace kt::test {
namespace err = kt::engine::err;
namespace {

constexpr const char *kAdmin = "admin";

QString s(const char *t) { return QString::fromUtf8(t); }

// ---- schema ----

TEST_P(EngineTest, MigrationsAreIdempotent)
{
    EXPECT_EQ(engine->schemaVersion(), Engine::latestSchemaVersion());
    const int migrationsRows = count(QStringLiteral("SELECT COUNT(*) FROM kt_schema_migrations"));
    EXPECT_EQ(migrationsRows, Engine::latestSchemaVersion());
    QString err;
    ASSERT_TRUE(engine->migrate(&err)) << err.toStdString();
    auto second = open();
    ASSERT_TRUE(second->migrate(&err)) << err.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_schema_migrations")), migrationsRows);
    EXPECT_EQ(second->schemaVersion(), Engine::latestSchemaVersion());
    if (!m_backend->isPg()) {
        EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    }
    // A database left at version 1 is upgraded by the later migrations only.
    const QString indexCount = m_backend->isPg()
        ? QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'kt_subject_jgid'")
        : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'kt_subject_jgid'");
    ASSERT_EQ(count(indexCount), 1);
    for (const QString &undo : undoMigrationsAfter(1)) {
        kt::engine::EngineTestAccess::queryScalar(*engine, undo, &err);
        ASSERT_TRUE(err.isEmpty()) << undo.toStdString() << ": " << err.toStdString();
    }
    EXPECT_EQ(second->schemaVersion(), 1);
    ASSERT_TRUE(second->migrate(&err)) << err.toStdString();
    EXPECT_EQ(second->schemaVersion(), Engine::latestSchemaVersion());
    EXPECT_EQ(count(indexCount), 1);
    seed();
    ASSERT_TRUE(engine->seedDemo(&err));  // a second seed adds nothing
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_account_set")), 6);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_institution")), 12);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT l_sclb) FROM kt_institution")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT l_kind) FROM kt_account_set")), 2);
    const int subjects = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject"));
    EXPECT_GT(subjects, 6 * 12 / 2);
    EXPECT_LT(subjects, 6 * 12);
}

// ---- result fields ----

struct Column {
    const char *name;
    FieldType type;
};

void expectColumns(const RecordsetPtr &rs, std::initializer_list<Column> cols)
{
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->fieldCount(), int(cols.size()));
    int i = 0;
    for (const Column &c : cols) {
        EXPECT_EQ(rs->field(i).name, QString::fromLatin1(c.name));
        EXPECT_EQ(rs->field(i).type, c.type) << c.name;
        ++i;
    }
}

TEST_P(EngineTest, MethodResultColumnsAndTypes)
{
    seed();
    const int n1001 = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1001"));
    {
        const CallResult r = call(kAdmin, "XSSKM_List", doc({{"FundID", "1001"}, {"ywlb", "1"}}));
        auto rs = rows(r);
        expectColumns(rs, {{"L_ZTBH", FieldType::Integer},
                           {"VC_JGID", FieldType::WString},
                           {"VC_JGMC", FieldType::WString},
                           {"L_SCLB", FieldType::Integer},
                           {"VC_CODE", FieldType::WString}});
        EXPECT_EQ(rs->recordCount(), n1001);
        EXPECT_EQ(r.code, n1001);
        rs->moveFirst();
        EXPECT_EQ(rs->value(0).toInt(), 1001);
        // Name and venue come from the institution.
        const QString jgid = rs->value(1).toString();
        EXPECT_EQ(rs->value(2).toString(),
                  kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_jgmc FROM kt_institution WHERE vc_jgid = '%1'").arg(jgid)));
        EXPECT_EQ(rs->value(3).toInt(),
                  kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT l_sclb FROM kt_institution WHERE vc_jgid = '%1'").arg(jgid)).toInt());
    }
    {
        auto rs = rows(call(kAdmin, "XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}, "Params")));
        expectColumns(rs, {{"l_ztbh", FieldType::Integer}, {"VC_JGID", FieldType::WString}, {"VC_CODE", FieldType::WString}});
        ASSERT_EQ(rs->recordCount(), 1);
        EXPECT_EQ(rs->value(QStringLiteral("VC_CODE")).toString(), QStringLiteral("220301"));
        // A key that has no subject: no row, no error.
        auto none = rows(call(kAdmin, "XSSKM_Item", doc({{"JGID", "005"}, {"FundID", "1001"}}, "Params")));
        EXPECT_EQ(none->recordCount(), 0);
    }
    {
        auto rs = rows(call(kAdmin, "XSSKM_Get_TaXssList", QByteArray()));
        ASSERT_GE(rs->fieldCount(), 2);
        EXPECT_EQ(rs->field(0).name, QStringLiteral("VC_JGDM"));
        EXPECT_EQ(rs->field(1).name, QStringLiteral("VC_JGMC"));
        EXPECT_EQ(rs->recordCount(), 12);
        rs->moveFirst();
        EXPECT_EQ(rs->value(0).toString(), QStringLiteral("001"));
    }
    {
        auto rs = rows(call(kAdmin, "GetZTMC_List_Trade", doc({{"ZTBH", "1001"}})));
        ASSERT_GE(rs->fieldIndex(QStringLiteral("vc_name")), 0);
        ASSERT_EQ(rs->recordCount(), 1);
        EXPECT_EQ(rs->value(QStringLiteral("vc_name")).toString(), s("青松稳健增长基金"));
        EXPECT_EQ(rows(call(kAdmin, "GetZTMC_List_Trade", doc({{"ZTBH", "7777"}})))->recordCount(), 0);
    }
    {
        // Dictionaries: keys and texts; the managed one leaves side pockets out.
        auto all = rows(call(kAdmin, "GetDictionary", doc({{"Name", s("管理账套+侧袋账套")}})));
        expectColumns(all, {{"VC_KEY", FieldType::WString}, {"VC_TEXT", FieldType::WString}});
        EXPECT_EQ(all->recordCount(), 6);
        EXPECT_EQ(rows(call(kAdmin, "GetDictionary", doc({{"Name", s("管理账套")}})))->recordCount(), 4);
        EXPECT_EQ(rows(call(kAdmin, "GetDictionary", doc({{"Name", s("基金账套")}})))->recordCount(), 6);
        EXPECT_EQ(rows(call("viewer", "GetDictionary", doc({{"Name", s("用户账套")}})))->recordCount(), 4);
        auto users = rows(call(kAdmin, "GetDictionary", doc({{"Name", s("用户列表")}})));
        EXPECT_EQ(users->recordCount(), 3);
        users->moveFirst();
        EXPECT_EQ(users->value(0).toString(), QStringLiteral("admin"));
        EXPECT_EQ(users->value(1).toString(), s("系统管理员"));
    }
    {
        auto rs = rows(call(kAdmin, "GetDatabaseDate", QByteArray()));
        expectColumns(rs, {{"D_DATE", FieldType::DateTime}, {"F_DAYS", FieldType::Double}});
        const QDateTime now = QDateTime::currentDateTime();
        const double today = QDate(1899, 12, 30).daysTo(now.date()) + now.time().msecsSinceStartOfDay() / 86400000.0;
        EXPECT_NEAR(rs->value(1).toDouble(), today, 2.0 / 1440);  // within two minutes
        EXPECT_NEAR(rs->value(0).dateTimeDays(), rs->value(1).toDouble(), 1e-6);
    }
    {
        auto rs = rows(call("clerk", "GetBookGrantList", doc({{"BookType", s("管理账套+侧袋账套")}})));
        expectColumns(rs, {{"L_ZTBH", FieldType::Integer},
                           {"VC_NAME", FieldType::WString},
                           {"L_KIND", FieldType::Integer},
                           {"L_GRANT", FieldType::Integer}});
        QMap<int, int> grants;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            grants[int(rs->value(0).toInt())] = int(rs->value(3).toInt());
        EXPECT_EQ(grants, (QMap<int, int>{{1001, 1}, {1002, 1}, {1003, 3}, {2001, 1}}));
    }
    {
        const CallResult r = call("clerk", "GetFormGrant", doc({{"FormName", "FrmXSSKM"}}));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(rows(r)->value(0).toInt(), 1);
        EXPECT_EQ(call(kAdmin, "GetFormGrant", doc({{"FormName", "FrmXSSKM"}})).code, 3);
        EXPECT_EQ(call("viewer", "GetFormGrant", doc({{"FormName", "FrmXSSKM"}})).code, 0);
        EXPECT_EQ(call(kAdmin, "GetFormGrant", doc({{"FormName", "FrmOther"}})).code, 0);
    }
    {
        // Writes answer the stored record.
        auto rs = rows(call(kAdmin, "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", "220305"}})));
        ASSERT_EQ(rs->recordCount(), 1);
        EXPECT_EQ(rs->value(QStringLiteral("VC_JGID")).toString(), QStringLiteral("005"));
        EXPECT_EQ(rs->value(QStringLiteral("l_ztbh")).toInt(), 1001);
    }
}

TEST_P(EngineTest, ListOfEveryVisibleAccountSet)
{
    seed();
    auto rs = rows(call("clerk", "XSSKM_List", doc({{"FundID", "-1"}, {"ywlb", "1"}})));
    const int expected = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh IN (1001, 1002, 1003, 2001)"));
    EXPECT_EQ(rs->recordCount(), expected);
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        EXPECT_TRUE(QList<qint64>({1001, 1002, 1003, 2001}).contains(rs->value(0).toInt()));
}

// ---- rights ----

// The caller "u" holds: 1001 all rights, 1002 edit only, 1003 view only,
// 1004 nothing (the administrator's account set, invisible to u).
enum Case { Full, EditOnly, ViewOnly, Invisible };
const qint64 kBookOf[] = {1001, 1002, 1003, 1004};
const char *const kCaseName[] = {"full", "edit-only", "view-only", "invisible"};

struct RightsRow {
    const char *method;
    int expected[4];  // per case: 0 = success, else the error code
    const char *variant = "";  // a second way of calling the same method
};

TEST_P(EngineTest, RightsTable)
{
    seed();
    QString e;
    ASSERT_TRUE(engine->addUser(QStringLiteral("u"), QStringLiteral("U"), QStringLiteral("pw-u"), &e));
    ASSERT_TRUE(engine->grantBook(QStringLiteral("u"), 1001, 3, &e));
    ASSERT_TRUE(engine->grantBook(QStringLiteral("u"), 1002, 1, &e));
    ASSERT_TRUE(engine->grantBook(QStringLiteral("u"), 1003, 0, &e));
    ASSERT_TRUE(engine->addInstitution(QStringLiteral("T01"), QStringLiteral("测试销售商"), 1, &e)) << e.toStdString();
    const RightsRow table[] = {
        // A subject's history and the deleted subjects: the rights of XSSKM_Item.
        {"XSSKM_History", {0, 0, 0, err::NoRight}},
        {"XSSKM_History", {0, 0, 0, err::NoRight}, "deleted"},
        // The caller's own list layouts: no account set is involved.
        {"UserListView", {0, 0, 0, 0}},
        {"UserListView", {0, 0, 0, 0}, "read"},
        {"XSSKM_List", {0, 0, 0, err::NoRight}},
        {"XSSKM_Item", {0, 0, 0, err::NoRight}},
        {"XSSKM_Add", {0, 0, err::NoRight, err::NoRight}},
        {"XSSKM_Edit", {0, 0, err::NoRight, err::NoRight}},
        {"XSSKM_Del", {0, err::NoRight, err::NoRight, err::NoRight}},
        {"XSSKM_Import", {0, 0, err::NoRight, err::NoRight}},
    };
    for (const RightsRow &row : table) {
        for (int c = Full; c <= Invisible; ++c) {
            const qint64 ztbh = kBookOf[c];
            const QString book = QString::number(ztbh);
            // T01 has no subject anywhere (add); 002 has one in 1001..1003.
            const QString method = QString::fromLatin1(row.method);
            QByteArray params;
            const QLatin1String variant(row.variant);
            if (method == QLatin1String("XSSKM_List"))
                params = doc({{"FundID", book}, {"ywlb", "1"}});
            else if (method == QLatin1String("XSSKM_History") && variant == QLatin1String("deleted"))
                params = doc({{"FundID", book}, {"Deleted", "1"}}, "Params");
            else if (method == QLatin1String("UserListView") && variant == QLatin1String("read"))
                params = doc({{"ViewName", "L" + book}});
            else if (method == QLatin1String("UserListView"))
                params = doc({{"ViewName", "L" + book}, {"Layout", "{}"}});
            else if (method == QLatin1String("XSSKM_History"))
                params = doc({{"JGID", "002"}, {"FundID", book}}, "Params");
            else if (method == QLatin1String("XSSKM_Item") || method == QLatin1String("XSSKM_Del"))
                params = doc({{"JGID", "002"}, {"FundID", book}}, "Params");
            else if (method == QLatin1String("XSSKM_Add"))
                params = doc({{"FundID", book}, {"JGID", "T01"}, {"KMBM", "X1"}});
            else if (method == QLatin1String("XSSKM_Import"))
                params = "<param><row FundID='" + book.toLatin1() + "' JGID='T01' KMBM='X1'/></param>";
            else
                params = doc({{"FundID", book}, {"JGID", "002"}, {"KMBM", "EDITED"}});
            const QString before = kt::engine::EngineTestAccess::queryScalar(*engine, 
                QStringLiteral("SELECT COUNT(*) || ':' || COALESCE(MAX(vc_code), '') FROM kt_subject WHERE l_ztbh = %1").arg(ztbh));
            const int audits = count(QStringLiteral("SELECT COUNT(*) FROM kt_audit"));
            const CallResult r = engine->call(QStringLiteral("u"), method, params);
            SCOPED_TRACE(std::string(row.method) + " " + row.variant + " / " + kCaseName[c] + ": " + r.error.toStdString());
            if (row.expected[c] == 0) {
                EXPECT_GE(r.code, 0);
            } else {
                EXPECT_EQ(r.code, row.expected[c]);
                EXPECT_FALSE(r.error.isEmpty());
                // A refusal changes nothing and audits nothing.
                EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT COUNT(*) || ':' || COALESCE(MAX(vc_code), '') "
                                                             "FROM kt_subject WHERE l_ztbh = %1").arg(ztbh)),
                          before);
                EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit")), audits);
            }
        }
    }
    // Names of account sets the caller cannot see are not given away.
    EXPECT_EQ(rows(call("u", "GetZTMC_List_Trade", doc({{"ZTBH", "1004"}})))->recordCount(), 0);
    EXPECT_EQ(rows(call("u", "GetZTMC_List_Trade", doc({{"ZTBH", "1003"}})))->recordCount(), 1);
    auto dict = rows(call("u", "GetDictionary", doc({{"Name", s("管理账套+侧袋账套")}})));
    EXPECT_EQ(dict->recordCount(), 3);
    // FundID -1 lists the visible account sets only.
    auto all = rows(call("u", "XSSKM_List", doc({{"FundID", "-1"}})));
    for (all->moveFirst(); !all->eof(); all->moveNext())
        EXPECT_NE(all->value(0).toInt(), 1004);
}

TEST_P(EngineTest, SwappedDocumentValuesAreCheckedOnTheServer)
{
    seed();
    // The clerk's UI shows 1003 (all rights). A document that names 1004
    // (invisible) or 1001 (no delete) is refused whatever the UI allowed.
    const int n1004 = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1004"));
    EXPECT_EQ(call("clerk", "XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1004"}}, "Params")).code, err::NoRight);
    EXPECT_EQ(call("clerk", "XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1001"}}, "Params")).code, err::NoRight);
    EXPECT_EQ(call("clerk", "XSSKM_Edit", doc({{"FundID", "1004"}, {"JGID", "001"}, {"KMBM", "Z"}})).code, err::NoRight);
    EXPECT_EQ(call("clerk", "XSSKM_Add", doc({{"FundID", "1004"}, {"JGID", "005"}, {"KMBM", "Z"}})).code, err::NoRight);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1004")), n1004);
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1004 AND vc_jgid = '001'")),
              QStringLiteral("220301"));
    // An edit with the institution swapped changes that record only.
    ASSERT_GE(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "002"}, {"KMBM", "NEW"}})).code, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE vc_code = 'NEW'")), 1);
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1003 AND vc_jgid = '002'")),
              QStringLiteral("NEW"));
}

TEST_P(EngineTest, SeveralDeletesInOneRun)
{
    seed();
    // As the list runs them: one document, JGID and FundID replaced per record.
    struct Del { const char *jgid; const char *fund; int expected; };
    const Del run[] = {{"001", "1003", 1}, {"002", "1001", err::NoRight}, {"004", "1003", 1}, {"001", "1003", err::NotFound}};
    for (const Del &d : run) {
        const CallResult r = call("clerk", "XSSKM_Del", doc({{"JGID", d.jgid}, {"FundID", d.fund}}, "Params"));
        EXPECT_EQ(r.code, d.expected) << d.jgid << "/" << d.fund << ": " << r.error.toStdString();
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1003 AND vc_jgid IN ('001', '004')")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '002'")), 1);
}

// ---- bad parameters ----

struct BadCase {
    const char *method;
    QByteArray params;
    int code;
    const char *text;  // part of the error text
};

TEST_P(EngineTest, BadParametersGetClearErrors)
{
    seed();
    const QString longCode(33, QLatin1Char('9'));
    const BadCase cases[] = {
        {"XSSKM_List", doc({{"ywlb", "1"}}), err::BadParameter, "缺少参数『FundID』"},
        {"XSSKM_List", doc({{"FundID", "abc"}}), err::BadParameter, "必须是整数"},
        {"XSSKM_List", doc({{"FundID", ""}}), err::BadParameter, "不能为空"},
        {"XSSKM_List", doc({{"FundID", "12.5"}}), err::BadParameter, "必须是整数"},
        {"XSSKM_List", doc({{"FundID", "9999"}}), err::NotFound, "账套9999不存在"},
        {"XSSKM_List", QByteArray(), err::BadParameter, "缺少参数『FundID』"},
        {"XSSKM_Item", doc({{"FundID", "1001"}}, "Params"), err::BadParameter, "缺少参数『JGID』"},
        {"XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "x"}}, "Params"), err::BadParameter, "必须是整数"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "999"}, {"KMBM", "1"}}), err::NotFound, "机构「999」不存在"},
        {"XSSKM_Add", doc({{"FundID", "8888"}, {"JGID", "005"}, {"KMBM", "1"}}), err::NotFound, "账套8888不存在"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", ""}}), err::BadParameter, "科目编码不能为空"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}}), err::BadParameter, "缺少参数『KMBM』"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", longCode}}), err::BadParameter, "科目编码不能超过32个字符"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", longCode}, {"KMBM", "1"}}), err::BadParameter, "机构编号不能超过32个字符"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", ""}, {"KMBM", "1"}}), err::BadParameter, "机构编号不能为空"},
        {"XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "1"}}), err::Duplicate, "已存在"},
        {"XSSKM_Add", doc({{"JGID", "005"}, {"KMBM", "1"}}), err::BadParameter, "缺少参数『FundID』"},
        {"XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "005"}, {"KMBM", "1"}}), err::NotFound, "已不存在"},
        {"XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", " "}}), err::BadParameter, "科目编码不能为空"},
        {"XSSKM_Del", doc({{"JGID", "005"}, {"FundID", "1001"}}, "Params"), err::NotFound, "已不存在"},
        {"XSSKM_Del", doc({{"JGID", "001"}}, "Params"), err::BadParameter, "缺少参数『FundID』"},
        {"GetZTMC_List_Trade", doc({}), err::BadParameter, "缺少参数『ZTBH』"},
        {"GetZTMC_List_Trade", doc({{"ZTBH", "zt"}}), err::BadParameter, "必须是整数"},
        {"GetDictionary", doc({{"Name", "nope"}}), err::NotFound, "未知的字典"},
        {"GetDictionary", doc({}), err::BadParameter, "缺少参数『Name』"},
        {"GetBookGrantList", doc({{"BookType", "nope"}}), err::NotFound, "未知的账套类型"},
        {"GetFormGrant", doc({}), err::BadParameter, "缺少参数『FormName』"},
        {"XSSKM_Nope", doc({}), err::UnknownMethod, "未知的业务方法"},
        {"XSSKM_List", "<param FundID=\"1001\"", err::Malformed, "不是有效的XML"},
        {"XSSKM_List", "<!DOCTYPE param [<!ENTITY a \"1001\">]><param FundID=\"&a;\"/>", err::Malformed, "DOCTYPE"},
        {"XSSKM_List",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
         "<param FundID=\"&lol2;\"/>",
         err::Malformed, "DOCTYPE"},
        {"XSSKM_List", QByteArray("<param FundID=\"1001\" ywlb=\"\xff\xfe\"/>"), err::Malformed, "UTF-8"},
        // What pugixml tolerates and XML does not.
        {"XSSKM_List", "text<param FundID=\"1001\"/>", err::Malformed, "不是格式正确的XML"},
        {"XSSKM_List", "<param FundID=\"1001\"/>text", err::Malformed, "根元素之后还有内容"},
        {"XSSKM_List", "<param FundID=\"&nope;\"/>", err::Malformed, "引用了未定义的实体"},
        {"XSSKM_List", "<param FundID=\"10<01\"/>", err::Malformed, "不是格式正确的XML"},
        {"XSSKM_List", "<param FundID=\"1001\" ywlb=\"&#1;\"/>", err::Malformed, "字符引用指向XML不允许的字符"},
        {"XSSKM_List", "<param FundID=\"1001&#0;2\"/>", err::Malformed, "字符引用指向XML不允许的字符"},
        {"XSSKM_List", "<param FundID=\"1001\" ywlb=\"&#xD800;\"/>", err::Malformed, "字符引用指向XML不允许的字符"},
        {"XSSKM_List", QByteArray("<param FundID=\"1001\"/>\0<param FundID=\"1002\"/>", 45), err::Malformed, "（位置 22）"},
    };
    const int subjects = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject"));
    const int audits = count(QStringLiteral("SELECT COUNT(*) FROM kt_audit"));
    for (const BadCase &c : cases) {
        const CallResult r = call(kAdmin, c.method, c.params);
        SCOPED_TRACE(std::string(c.method) + " " + c.params.toStdString() + " -> " + r.error.toStdString());
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.text)));
        EXPECT_TRUE(r.xml.isEmpty());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject")), subjects);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit")), audits);
    // An unknown caller.
    const CallResult r = call("ghost", "XSSKM_List", doc({{"FundID", "1001"}}));
    EXPECT_EQ(r.code, err::NotLoggedIn);
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_P(EngineTest, HostileDocuments)
{
    seed();
    // 10^6 nested elements.
    QByteArray deep;
    deep.reserve(12 * 1000000);
    for (int i = 0; i < 1000000; ++i)
        deep += "<a>";
    for (int i = 0; i < 1000000; ++i)
        deep += "</a>";
    const CallResult nested = call(kAdmin, "XSSKM_List", deep);
    EXPECT_EQ(nested.code, err::BadParameter);
    // A 10 MB attribute: refused with a short message.
    const QString huge(10 * 1024 * 1024, QLatin1Char('7'));
    const CallResult big = call(kAdmin, "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", huge}, {"KMBM", "1"}}));
    EXPECT_EQ(big.code, err::BadParameter);
    EXPECT_LT(big.error.size(), 200);
    const CallResult bigFund = call(kAdmin, "XSSKM_List", doc({{"FundID", huge}}));
    EXPECT_EQ(bigFund.code, err::BadParameter);
    EXPECT_LT(bigFund.error.size(), 200);
    // SQL as an institution code is only ever a value.
    const int subjects = count(QStringLiteral("SELECT COUNT(*) FROM kt_subject"));
    for (const char *inject : {"001' OR '1'='1", "x'; DROP TABLE kt_subject; --", "001\" OR 1=1 --"}) {
        EXPECT_EQ(call(kAdmin, "XSSKM_Del", doc({{"JGID", inject}, {"FundID", "1001"}}, "Params")).code, err::NotFound) << inject;
        EXPECT_EQ(rows(call(kAdmin, "XSSKM_Item", doc({{"JGID", inject}, {"FundID", "1001"}}, "Params")))->recordCount(), 0);
        EXPECT_EQ(call(kAdmin, "XSSKM_Add", doc({{"FundID", "1001"}, {"JGID", inject}, {"KMBM", "1"}})).code, err::NotFound);
        EXPECT_EQ(call(kAdmin, "XSSKM_List", doc({{"FundID", QString::fromUtf8(inject)}})).code, err::BadParameter);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject")), subjects);
}

// ---- writes ----

TEST_P(EngineTest, AddEditDeleteWithAudit)
{
    seed();
    const int audits = count(QStringLiteral("SELECT COUNT(*) FROM kt_audit"));
    ASSERT_GE(call("clerk", "XSSKM_Add", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "220308"}})).code, 0)
        << "1003/008 must be free in the seed";
    const CallResult dup = call("clerk", "XSSKM_Add", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "OTHER"}}));
    EXPECT_EQ(dup.code, err::Duplicate);
    EXPECT_TRUE(dup.error.contains(s("不能重复添加")));
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1003 AND vc_jgid = '008'")),
              QStringLiteral("220308"));
    ASSERT_GE(call("clerk", "XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "008"}, {"KMBM", "99"}})).code, 0);
    ASSERT_GE(call("clerk", "XSSKM_Del", doc({{"JGID", "008"}, {"FundID", "1003"}}, "Params")).code, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1003 AND vc_jgid = '008'")), 0);
    // One audit row per successful write, with who, what, key, before and after.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit")), audits + 3);
    const QString trail = kt::engine::EngineTestAccess::queryScalar(*engine, 
        QStringLiteral("SELECT %1(vc_login || '|' || vc_method || '|' || vc_key || '|' || COALESCE(vc_before, '-') || '|' || "
                       "COALESCE(vc_after, '-'), ';') FROM (SELECT * FROM kt_audit WHERE vc_login = 'clerk' ORDER BY l_id) t")
            .arg(m_backend->isPg() ? QLatin1String("string_agg") : QLatin1String("group_concat")));
    EXPECT_EQ(trail, QStringLiteral("clerk|XSSKM_Add|L_ZTBH=1003,VC_JGID=008|-|220308;"
                                    "clerk|XSSKM_Edit|L_ZTBH=1003,VC_JGID=008|220308|99;"
                                    "clerk|XSSKM_Del|L_ZTBH=1003,VC_JGID=008|99|-"));
    EXPECT_FALSE(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MAX(d_time) FROM kt_audit")).isEmpty());
}

TEST_P(EngineTest, ConcurrentAddsOfTheSameKeyOneWins)
{
    seed();
    constexpr int kKeys = 12;
    int wins = 0, duplicates = 0, others = 0;
    std::mutex m;
    auto worker = [&](std::latch *ready, int key, const char *code) {
        QString e;
        auto mine = Engine::open(m_backend->url(), &e);
        ASSERT_TRUE(mine) << e.toStdString();
        ready->arrive_and_wait();
        const CallResult r = mine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Add"),
                                        doc({{"FundID", "1004"}, {"JGID", QStringLiteral("%1").arg(key, 3, 10, QLatin1Char('0'))},
                                             {"KMBM", code}}));
        std::lock_guard<std::mutex> g(m);
        if (r.code >= 0)
            ++wins;
        else if (r.code == err::Duplicate)
            ++duplicates;
        else
            ++others, ADD_FAILURE() << r.error.toStdString();
    };
    // Keys free in 1004 first: delete them all so every round starts clean.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("DELETE FROM kt_subject WHERE l_ztbh = 1004"));
    for (int key = 1; key <= kKeys; ++key) {
        std::latch ready(2);
        std::thread a(worker, &ready, key, "A"), b(worker, &ready, key, "B");
        a.join();
        b.join();
    }
    EXPECT_EQ(wins, kKeys);
    EXPECT_EQ(duplicates, kKeys);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1004")), kKeys);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_key LIKE 'L_ZTBH=1004,%' AND vc_login = 'admin'")), kKeys);
}

// ---- users ----

TEST_P(EngineTest, PasswordsAreHashedAndChecked)
{
    QString e;
    ASSERT_TRUE(engine->addUser(QStringLiteral("anna"), QStringLiteral("安娜"), QStringLiteral("s3cret-pw"), &e));
    EXPECT_FALSE(engine->addUser(QStringLiteral("anna"), QStringLiteral("again"), QStringLiteral("x"), &e));
    EXPECT_TRUE(e.contains(s("已存在")));
    EXPECT_TRUE(engine->authenticate(QStringLiteral("anna"), QStringLiteral("s3cret-pw")).has_value());
    EXPECT_FALSE(engine->authenticate(QStringLiteral("anna"), QStringLiteral("s3cret-PW")).has_value());
    EXPECT_FALSE(engine->authenticate(QStringLiteral("nobody"), QStringLiteral("s3cret-pw")).has_value());
    const QString stored = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_hash FROM kt_user WHERE vc_login = 'anna'"));
    EXPECT_TRUE(stored.startsWith(QLatin1String("$argon2id$")));
    EXPECT_FALSE(stored.contains(QLatin1String("s3cret")));
    ASSERT_TRUE(engine->setPassword(QStringLiteral("anna"), QStringLiteral("new-pw"), &e));
    EXPECT_FALSE(engine->authenticate(QStringLiteral("anna"), QStringLiteral("s3cret-pw")).has_value());
    EXPECT_TRUE(engine->authenticate(QStringLiteral("anna"), QStringLiteral("new-pw")).has_value());
    EXPECT_FALSE(engine->setPassword(QStringLiteral("nobody"), QStringLiteral("x"), &e));
    // A new user sees nothing until granted.
    seed();
    EXPECT_EQ(call("anna", "XSSKM_List", doc({{"FundID", "1001"}})).code, err::NoRight);
    ASSERT_TRUE(engine->grantBook(QStringLiteral("anna"), 1001, 0, &e));
    EXPECT_GE(call("anna", "XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    ASSERT_TRUE(engine->grantBook(QStringLiteral("anna"), 1001, -1, &e));  // revoke
    EXPECT_EQ(call("anna", "XSSKM_List", doc({{"FundID", "1001"}})).code, err::NoRight);
    EXPECT_FALSE(engine->grantBook(QStringLiteral("anna"), 4242, 1, &e));
}

TEST_P(EngineTest, DemoPasswordsComeFromTheirSettings)
{
    // One setting given, the others left at their published defaults.
    qputenv("KTBE_DEMO_PASSWORD_CLERK", "site-chosen-pw");
    seed();
    qunsetenv("KTBE_DEMO_PASSWORD_CLERK");
    EXPECT_TRUE(engine->authenticate(QStringLiteral("clerk"), QStringLiteral("site-chosen-pw")).has_value());
    EXPECT_FALSE(engine->authenticate(QStringLiteral("clerk"), QStringLiteral("demo-clerk")).has_value());
    EXPECT_TRUE(engine->authenticate(QStringLiteral("admin"), QStringLiteral("demo-admin")).has_value());
}

TEST_P(EngineTest, ReconnectsAfterTheConnectionIsDropped)
{
    if (!m_backend->isPg())
        GTEST_SKIP() << "PostgreSQL only: SQLite has no connection to lose";
    seed();
    ASSERT_GE(call(kAdmin, "XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    auto killer = open();
    const QString others = QStringLiteral("FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // Ends the engine's backend and waits until the server has let it go,
    // then answers the engine's backend after its next call.
    const auto dropAndCall = [&](const char *method, const QByteArray &params) {
        const QString before = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT pg_backend_pid()"));
        EXPECT_FALSE(before.isEmpty());
        kt::engine::EngineTestAccess::queryScalar(*killer, QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) ") + others);
        QDeadlineTimer deadline(30000);
        while (kt::engine::EngineTestAccess::queryScalar(*killer, QStringLiteral("SELECT COUNT(*) ") + others) != QLatin1String("0") && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*killer, QStringLiteral("SELECT COUNT(*) ") + others), QStringLiteral("0"));
        const CallResult r = call(kAdmin, method, params);
        EXPECT_GE(r.code, 0) << method << ": " << r.error.toStdString();
        const QString after = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT pg_backend_pid()"));
        EXPECT_FALSE(after.isEmpty()) << method << ": the engine did not reconnect";
        EXPECT_NE(after, before) << method;
        return r;
    };
    EXPECT_GT(rows(dropAndCall("XSSKM_List", doc({{"FundID", "1001"}})))->recordCount(), 0);
    dropAndCall("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "R1"}}));
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001'")),
              QStringLiteral("R1"));
}

TEST_P(EngineTest, DeadlockVictimIsRetried)
{
    if (!m_backend->isPg())
        GTEST_SKIP() << "PostgreSQL only: SQLite writers queue on one lock";
    seed();
    // Another session holds the audit table; the engine's edit locks the
    // subject row and then waits for the audit table; the other session
    // then asks for the subject row: a deadlock, which PostgreSQL breaks by
    // aborting the session that waited first, the engine's.
    auto other = open();
    QString e;
    // PostgreSQL aborts the session whose deadlock check runs first, each
    // one deadlock_timeout after it began to wait, and checks only once: so
    // the engine's session checks after 3 s (new sessions of this database),
    // by when the cycle is closed even on a busy machine, and the other one
    // not before a minute.
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("ALTER DATABASE ") + kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("SELECT current_database()")) +
                           QStringLiteral(" SET deadlock_timeout = '3s'"),
                       &e);
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("SET deadlock_timeout = '60s'"), &e);
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("BEGIN"), &e);
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("LOCK TABLE kt_audit IN EXCLUSIVE MODE"), &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    CallResult r;
    std::thread writer([&]() {
        QString oe;
        auto mine = Engine::open(m_backend->url(), &oe);
        ASSERT_TRUE(mine) << oe.toStdString();
        r = mine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Edit"),
                       doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "DL"}}));
    });
    QDeadlineTimer deadline(20000);
    // The engine waiting for the audit table of this database (other
    // tests' databases wait for their own locks).
    while (kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = "
                                             "'kt_audit'::regclass AND database = (SELECT oid FROM pg_database "
                                             "WHERE datname = current_database())"))
                   .toInt() == 0 &&
           !deadline.hasExpired())
        std::this_thread::yield();
    QString victim;
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001' FOR UPDATE"),
                       &victim);
    EXPECT_TRUE(victim.isEmpty()) << "the other session was the victim: " << victim.toStdString();
    kt::engine::EngineTestAccess::queryScalar(*other, victim.isEmpty() ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    writer.join();
    EXPECT_GE(r.code, 0) << r.error.toStdString();
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001'")),
              QStringLiteral("DL"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Edit'")), 1);
}

TEST(EngineOpen, RefusesBadUrlsClearly)
{
    QString e;
    EXPECT_FALSE(Engine::open(QStringLiteral("mysql://x"), &e));
    EXPECT_TRUE(e.contains(QStringLiteral("不支持的数据库地址")));
    EXPECT_FALSE(Engine::open(QStringLiteral("sqlite:"), &e));
    EXPECT_FALSE(Engine::open(QStringLiteral("postgresql://nobody:secretpw@127.0.0.1:1/db"), &e));
    EXPECT_FALSE(e.contains(QStringLiteral("secretpw")));
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
