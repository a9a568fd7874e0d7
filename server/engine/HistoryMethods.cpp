// "XSSKM_History": a distributor subject's changes from the audit trail,
// newest first, or the account set's subjects that were deleted, each with
// its last code. The audit rows are found through the subject columns that
// the database derives from every row's key (migration 4), so rows written
// by any method of the subjects (add, edit, delete, import) take part.
//
// Rights are those of "XSSKM_Item": a user who may see the account set may
// see its history; a user without a rights row on it sees nothing (-3).

#include "server/engine/MethodSupport.h"
#include "server/engine/ParamDoc.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QTimeZone>

namespace kt::engine {

namespace {

using support::intField;
using support::textField;

// The audit time (UTC, ISO 8601) as the server's local date and time, the
// way "GetDatabaseDate" answers the database's clock.
Variant localTime(const QString &utcText)
{
    QDateTime t = QDateTime::fromString(utcText, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(utcText, Qt::ISODate);
    if (!t.isValid())
        return Variant::null();
    t = t.toLocalTime();
    // To the second: what a person reads in a history; the audit row keeps
    // the milliseconds.
    const double days =
        double(QDate(1899, 12, 30).daysTo(t.date())) + (t.time().msecsSinceStartOfDay() / 1000) / 86400.0;
    return Variant::fromDateTime(days);
}

FieldInfo timeField(const char *name)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = FieldType::DateTime;
    f.definedSize = 16;
    f.attributes = FieldAttr::MayBeNull | FieldAttr::IsNullable;
    return f;
}

Variant textOrNull(const QVariant &v) { return v.isNull() ? Variant::null() : Variant(v.toString()); }

// What a row did, from what it holds: no code before is a new subject, no
// code after a deleted one, both a change.
QString actionOf(const QVariant &before, const QVariant &after)
{
    if (before.isNull())
        return QStringLiteral("新增");
    if (after.isNull())
        return QStringLiteral("删除");
    return QStringLiteral("修改");
}

void throwIfFailed(QSqlQuery &q, const QString &sql)
{
    Engine::Private::throwIfFailed(q, sql);
    q.finish();
}

// Only the rows since the account set was made (l_since_audit): a number
// removed and used again starts afresh. The name is the user's who wrote
// the row (by id), empty once that user is removed, even when the login
// belongs to someone else now.
const QString kHistorySql = QStringLiteral(
    "SELECT a.l_id, a.d_time, a.vc_login, u.vc_name, a.vc_method, a.vc_before, a.vc_after "
    "FROM kt_audit a LEFT JOIN kt_user u ON u.l_id = a.l_user "
    "WHERE a.l_ztbh = ? AND a.vc_jgid = ? AND a.l_id > ? ORDER BY a.l_id DESC");

// The conditions of the deleted subjects' read, after its FROM (see
// deletedSql).
const QString kDeletedSqlRest = QStringLiteral(
    "LEFT JOIN kt_institution i ON i.vc_jgid = a.vc_jgid "
    "LEFT JOIN kt_user u ON u.l_id = a.l_user "
    "WHERE a.l_ztbh = ? AND a.l_id > ? AND a.vc_after IS NULL AND a.vc_before IS NOT NULL AND a.vc_jgid IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM kt_audit b WHERE b.l_ztbh = a.l_ztbh AND b.vc_jgid = a.vc_jgid AND b.l_id > a.l_id) "
    "AND NOT EXISTS (SELECT 1 FROM kt_subject s WHERE s.l_ztbh = a.l_ztbh AND s.vc_jgid = a.vc_jgid) "
    "ORDER BY a.l_id DESC");

// The rows that deleted a subject of the account set (a partial index holds
// only those), when no later row is about the same subject and the subject
// does not exist now: linear in the account set's deletes. Without table
// statistics SQLite takes the change feed's index (l_ztbh, l_id) instead,
// the same columns over every row of the account set, and walks its whole
// trail; it is told which index to read. PostgreSQL plans from statistics.
QString deletedSql(bool pg)
{
    return QStringLiteral("SELECT a.vc_jgid, i.vc_jgmc, a.vc_before, a.d_time, a.vc_login, u.vc_name "
                          "FROM kt_audit a ") +
           (pg ? QString() : QStringLiteral("INDEXED BY kt_audit_deleted ")) + kDeletedSqlRest;
}

// The last audit row before the account set was made.
qint64 bookSince(Engine::Private &d, qint64 ztbh)
{
    return d.scalar(QStringLiteral("SELECT l_since_audit FROM kt_account_set WHERE l_ztbh = ?"), {ztbh}).toLongLong();
}

CallResult subjectHistory(Engine::Private &d, qint64 ztbh, const QString &jgid)
{
    auto rs = Recordset::create();
    rs->addField(intField("L_ID"));
    rs->addField(timeField("D_TIME"));
    rs->addField(textField("VC_LOGIN", 64));
    rs->addField(textField("VC_NAME", 100, true));
    rs->addField(textField("VC_ACTION", 8));
    rs->addField(textField("VC_BEFORE", 32, true));
    rs->addField(textField("VC_AFTER", 32, true));
    rs->addField(textField("VC_METHOD", 64));
    QSqlQuery &q = d.exec(kHistorySql, {ztbh, jgid, bookSince(d, ztbh)});
    while (q.next()) {
        const QVariant before = q.value(5), after = q.value(6);
        rs->appendRow({Variant(q.value(0).toLongLong()), localTime(q.value(1).toString()), Variant(q.value(2).toString()),
                       textOrNull(q.value(3)), Variant(actionOf(before, after)), textOrNull(before), textOrNull(after),
                       Variant(q.value(4).toString())});
    }
    throwIfFailed(q, kHistorySql);
    return {int(rs->recordCount()), rowset::write(*rs), {}};
}

CallResult deletedSubjects(Engine::Private &d, qint64 ztbh)
{
    auto rs = Recordset::create();
    rs->addField(intField("L_ZTBH"));
    rs->addField(textField("VC_JGID", 32));
    rs->addField(textField("VC_JGMC", 100, true));
    rs->addField(textField("VC_CODE", 32, true));
    rs->addField(timeField("D_TIME"));
    rs->addField(textField("VC_LOGIN", 64));
    rs->addField(textField("VC_NAME", 100, true));
    const QString sql = deletedSql(d.pg);
    QSqlQuery &q = d.exec(sql, {ztbh, bookSince(d, ztbh)});
    while (q.next()) {
        rs->appendRow({Variant(ztbh), Variant(q.value(0).toString()), textOrNull(q.value(1)), textOrNull(q.value(2)),
                       localTime(q.value(3).toString()), Variant(q.value(4).toString()), textOrNull(q.value(5))});
    }
    throwIfFailed(q, sql);
    return {int(rs->recordCount()), rowset::write(*rs), {}};
}

}  // namespace

// JGID, FundID: the subject's history (also of a subject deleted since).
// Deleted="1" with FundID: the deleted subjects of the account set.
CallResult xsskmHistory(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const bool deleted = p.attr("Deleted").value_or(QString()).trimmed() == QLatin1String("1");
    QString jgid;
    if (!deleted)
        jgid = support::requiredCode(p, "JGID", QStringLiteral("机构编号"));
    const qint64 ztbh = support::requiredInt(p, "FundID", QStringLiteral("账套编号"));
    support::requireBook(d, user, ztbh, support::Need::View);
    return deleted ? deletedSubjects(d, ztbh) : subjectHistory(d, ztbh, jgid);
}

}  // namespace kt::engine
