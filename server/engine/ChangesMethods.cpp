// "XSSKM_Changes": what changed in the distributor subjects after a given
// audit row, so that an open list can merge other users' work into what it
// shows instead of reloading. The audit trail is the feed: every write of a
// subject (add, edit, delete, import) leaves a row there in the write's own
// transaction, and the subject columns the database derives from each row's
// key (migration 4) find them.
//
// Parameters: FundID (an account set, or -1 for every one the caller may
// see), Since (an audit row id; absent: nothing is listed, only the mark).
// The answer holds one row per subject changed after Since, by the id of
// its newest audit row, oldest first, with its present state (code,
// institution name, clearing venue; Null when it is gone now) and what
// happened to it as a whole since then ("新增", "修改", "删除"), then one
// last row, the mark: VC_ACTION "最新" and L_ID the id to ask from next
// time. The result code counts the changes (the rows before the mark); a
// call answers at most kMaxChanges of them, and then the mark is the last
// one's id, so the caller gets the rest on its next call.
//
// Rights are those of "XSSKM_List": an account set the caller may not see
// is refused (-3), an unknown one is -5; with -1 only the account sets the
// caller has a rights row on take part.
//
// Costs: the mark is one probe of the primary key; the changes of one
// account set are a range of the index (l_ztbh, l_id), of all visible ones
// a range of the primary key, so a call with nothing new costs two index
// probes however long the trail is, and a call with k changes is linear in
// the audit rows after Since, not in the trail.
//
// The mark never passes an id still to come: a reader that saw id n+1
// committed while n was open would step over n for good. SQLite has one
// writer at a time per file, so the newest id is the mark. On PostgreSQL
// writers commit in any order; an open transaction shows the first audit
// id it drew as an advisory lock (migration 10), and the mark is the newest
// id drawn, or one below the oldest id still open. Reading that costs one probe of the
// sequence and one look at the lock table, under an exclusive advisory
// lock that waits only for an id being drawn at that moment.

#include "server/engine/MethodSupport.h"
#include "server/engine/ParamDoc.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QSqlQuery>

namespace kt::engine {

namespace {

using support::textField;

constexpr int kMaxChanges = 1000;

FieldInfo nullableInt(const char *name)
{
    FieldInfo f = support::intField(name);
    f.attributes |= FieldAttr::MayBeNull | FieldAttr::IsNullable;
    return f;
}

// One row per subject: its newest audit row after Since (ordering), its
// oldest (whether it existed before), and its present state.
const QString kChangesOfBookSql = QStringLiteral(
    "WITH c AS (SELECT l_ztbh, vc_jgid, MIN(l_id) AS first_id, MAX(l_id) AS last_id FROM kt_audit "
    "WHERE l_ztbh = ? AND l_id > ? AND l_id <= ? AND vc_jgid IS NOT NULL GROUP BY l_ztbh, vc_jgid) "
    "SELECT c.last_id, c.l_ztbh, c.vc_jgid, s.vc_code, i.vc_jgmc, i.l_sclb, f.vc_before "
    "FROM c JOIN kt_audit f ON f.l_id = c.first_id "
    "LEFT JOIN kt_subject s ON s.l_ztbh = c.l_ztbh AND s.vc_jgid = c.vc_jgid "
    "LEFT JOIN kt_institution i ON i.vc_jgid = s.vc_jgid "
    "ORDER BY c.last_id LIMIT ?");
const QString kChangesOfAllSql = QStringLiteral(
    "WITH c AS (SELECT l_ztbh, vc_jgid, MIN(l_id) AS first_id, MAX(l_id) AS last_id FROM kt_audit "
    "WHERE l_id > ? AND l_id <= ? AND vc_jgid IS NOT NULL "
    "AND l_ztbh IN (SELECT r.l_ztbh FROM kt_book_right r WHERE r.l_user = ?) GROUP BY l_ztbh, vc_jgid) "
    "SELECT c.last_id, c.l_ztbh, c.vc_jgid, s.vc_code, i.vc_jgmc, i.l_sclb, f.vc_before "
    "FROM c JOIN kt_audit f ON f.l_id = c.first_id "
    "LEFT JOIN kt_subject s ON s.l_ztbh = c.l_ztbh AND s.vc_jgid = c.vc_jgid "
    "LEFT JOIN kt_institution i ON i.vc_jgid = s.vc_jgid "
    "ORDER BY c.last_id LIMIT ?");

// Every audit id up to the answer is final: committed, or never to be.
qint64 settledAuditId(Engine::Private &d)
{
    if (!d.pg) {
        const QVariant newest = d.scalar(QStringLiteral("SELECT MAX(l_id) FROM kt_audit"));
        return newest.isValid() && !newest.isNull() ? newest.toLongLong() : 0;
    }
    // kt_audit_settled (migration 10): the newest id drawn, or one below the
    // oldest id an open transaction shows.
    return d.scalar(QStringLiteral("SELECT kt_audit_settled()")).toLongLong();
}

Variant orNull(const QVariant &v, bool integer)
{
    if (v.isNull())
        return Variant::null();
    return integer ? Variant(v.toLongLong()) : Variant(v.toString());
}

}  // namespace

CallResult xsskmChanges(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const qint64 ztbh = support::requiredInt(p, "FundID", QStringLiteral("账套编号"));
    const bool hasSince = p.attr("Since").has_value();
    const qint64 since = hasSince ? support::requiredInt(p, "Since", QStringLiteral("起始审计编号")) : 0;
    if (ztbh != -1)
        support::requireBook(d, user, ztbh, support::Need::View);

    auto rs = Recordset::create();
    rs->addField(support::intField("L_ID"));
    rs->addField(nullableInt("L_ZTBH"));
    rs->addField(textField("VC_JGID", 32, true));
    rs->addField(textField("VC_CODE", 32, true));
    rs->addField(textField("VC_JGMC", 100, true));
    rs->addField(nullableInt("L_SCLB"));
    rs->addField(textField("VC_ACTION", 8));

    // The mark first: rows after it that commit while the changes are read
    // belong to the next call.
    qint64 mark = settledAuditId(d);
    int changes = 0;
    if (hasSince && since < mark) {
        const QString &sql = ztbh == -1 ? kChangesOfAllSql : kChangesOfBookSql;
        const QVariantList values = ztbh == -1 ? QVariantList{since, mark, user, kMaxChanges}
                                               : QVariantList{ztbh, since, mark, kMaxChanges};
        QSqlQuery &q = d.exec(sql, values);
        qint64 last = since;
        while (q.next()) {
            last = q.value(0).toLongLong();
            const QVariant code = q.value(3);
            const QString action = code.isNull()            ? QStringLiteral("删除")
                                   : q.value(6).isNull()    ? QStringLiteral("新增")
                                                            : QStringLiteral("修改");
            rs->appendRow({Variant(last), Variant(q.value(1).toLongLong()), Variant(q.value(2).toString()),
                           orNull(code, false), orNull(q.value(4), false), orNull(q.value(5), true), Variant(action)});
            ++changes;
        }
        Engine::Private::throwIfFailed(q, sql);
        q.finish();
        if (changes == kMaxChanges)
            mark = last;
    }
    rs->appendRow({Variant(mark), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                   Variant(QStringLiteral("最新"))});
    return {changes, rowset::write(*rs), {}};
}

}  // namespace kt::engine
