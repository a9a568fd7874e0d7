// The business methods. Each reads its parameters from the document, checks
// the caller's rights on the server (whatever the client's UI allowed) and
// answers a rowset. Writes run inside the transaction that
// Engine::Private::inWriteTransaction opened, together with their audit row.

#include "server/engine/EnginePrivate.h"
#include "server/engine/MethodSupport.h"
#include "server/engine/ParamDoc.h"
#include "server/engine/PgRows.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetWriter.h"
#include "platform/data/RowsetXml.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlRecord>

#include <sqlite3.h>

#include <charconv>
#include <string_view>

namespace kt::engine {

namespace {

constexpr int kMaxCodeLength = 32;

// ---- parameters ----

QString requiredText(const ParamDoc &p, const char *name, const QString &what)
{
    const std::optional<QString> v = p.attr(name);
    if (!v)
        throw MethodError{err::BadParameter,
                          QStringLiteral("缺少参数『%1』（%2）").arg(QLatin1String(name), what)};
    return *v;
}

qint64 requiredInt(const ParamDoc &p, const char *name, const QString &what)
{
    const QString text = requiredText(p, name, what);
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (text.trimmed().isEmpty())
        throw MethodError{err::BadParameter, QStringLiteral("参数『%1』（%2）不能为空").arg(QLatin1String(name), what)};
    if (!ok)
        throw MethodError{err::BadParameter, QStringLiteral("参数『%1』（%2）必须是整数，收到的是「%3」")
                                                 .arg(QLatin1String(name), what, quoteForMessage(text))};
    return v;
}

// Institution ids and subject codes: not empty, at most 32 characters.
QString requiredCode(const ParamDoc &p, const char *name, const QString &what)
{
    const QString v = requiredText(p, name, what);
    if (v.trimmed().isEmpty())
        throw MethodError{err::BadParameter, QStringLiteral("%1不能为空").arg(what)};
    if (v.size() > kMaxCodeLength)
        throw MethodError{err::BadParameter,
                          QStringLiteral("%1不能超过%2个字符：「%3」").arg(what).arg(kMaxCodeLength).arg(quoteForMessage(v))};
    return v;
}

const QString kFundID = QStringLiteral("账套编号");
const QString kJGID = QStringLiteral("机构编号");
const QString kKMBM = QStringLiteral("科目编码");

// ---- rights ----

enum class Need { View, Edit, Delete };

// Throws unless the account set exists and the caller has the right.
void requireBook(Engine::Private &d, UserId user, qint64 ztbh, Need need)
{
    int r = -1;
    if (!d.bookAndRights(user, ztbh, &r))
        throw MethodError{err::NotFound, QStringLiteral("账套%1不存在").arg(ztbh)};
    if (r < 0)
        throw MethodError{err::NoRight, QStringLiteral("您没有账套%1的查看权限").arg(ztbh)};
    if (need == Need::Edit && !(r & rights::Edit))
        throw MethodError{err::NoRight,
                          QStringLiteral("您没有账套%1的修改权限，不能新增或修改销售商科目").arg(ztbh)};
    if (need == Need::Delete && !(r & rights::Delete))
        throw MethodError{err::NoRight, QStringLiteral("您没有账套%1的删除权限，不能删除销售商科目").arg(ztbh)};
}

void requireInstitution(Engine::Private &d, const QString &jgid)
{
    if (!d.scalar(QStringLiteral("SELECT 1 FROM kt_institution WHERE vc_jgid = ?"), {jgid}).isValid())
        throw MethodError{err::NotFound, QStringLiteral("机构「%1」不存在").arg(quoteForMessage(jgid))};
}

QString subjectKey(qint64 ztbh, const QString &jgid)
{
    return QStringLiteral("L_ZTBH=%1,VC_JGID=%2").arg(ztbh).arg(jgid);
}

// ---- results ----

// The connection's own sqlite3 handle (Qt's SQLite driver links the same
// library). Reading through it skips a QVariant and a UTF-16 conversion per
// value, which is most of the cost of a 1,000,000-row list.
sqlite3 *nativeSqlite(Engine::Private &d)
{
    if (d.pg)
        return nullptr;
    const QVariant h = d.db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}

// One use of a cached native statement: prepared on first use, bound,
// stepped, and reset (bindings cleared) on every path out.
class NativeStatement {
public:
    NativeStatement(Engine::Private &d, sqlite3 *db, const QString &sql, const QVariantList &values)
        : m_db(db), m_sql(sql)
    {
        void *&cached = d.nativeStatements[sql];
        if (!cached) {
            const QByteArray text = sql.toUtf8();
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
                SQLITE_OK) {
                d.nativeStatements.remove(sql);
                fail();
            }
            cached = st;
        }
        m_st = static_cast<sqlite3_stmt *>(cached);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            int rc;
            if (v.isNull())
                rc = sqlite3_bind_null(m_st, i + 1);
            else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                rc = sqlite3_bind_int64(m_st, i + 1, v.toLongLong());
            else {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text(m_st, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK)
                fail();
        }
    }
    ~NativeStatement()
    {
        if (m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
        }
    }
    NativeStatement(const NativeStatement &) = delete;
    NativeStatement &operator=(const NativeStatement &) = delete;

    // true for a row, false at the end; throws SqlFailure on an error.
    bool step()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    sqlite3_stmt *get() const { return m_st; }

private:
    [[noreturn]] void fail()
    {
        const QSqlError e(QString(), QString::fromUtf8(sqlite3_errmsg(m_db)), QSqlError::StatementError,
                          QString::number(sqlite3_extended_errcode(m_db)));
        if (m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
            m_st = nullptr;
        }
        throw SqlFailure{e, m_sql};
    }
    sqlite3 *m_db;
    QString m_sql;
    sqlite3_stmt *m_st = nullptr;
};

// The drivers' rows, value by value, in the form the column takes it:
// integers as integers, everything else as UTF-8 text.
struct SqliteRow {
    sqlite3_stmt *st;
    bool isNull(int i) const { return sqlite3_column_type(st, i) == SQLITE_NULL; }
    bool integer(int i, qint64 *v) const
    {
        *v = sqlite3_column_int64(st, i);
        return true;
    }
    std::string_view text(int i) const
    {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        return {t ? t : "", size_t(sqlite3_column_bytes(st, i))};
    }
};

struct PgRow {
    const PgRows &rows;
    bool isNull(int i) const { return rows.isNull(i); }
    bool integer(int i, qint64 *v) const
    {
        const char *t = rows.text(i);
        const char *end = t + rows.length(i);
        const auto r = std::from_chars(t, end, *v);
        return r.ec == std::errc() && r.ptr == end;
    }
    std::string_view text(int i) const { return {rows.text(i), size_t(rows.length(i))}; }
};

template <class Row>
void writeRow(rowset::RowsetWriter &w, const Row &row, const QList<FieldInfo> &fields)
{
    w.beginRow();
    for (int i = 0; i < int(fields.size()); ++i) {
        qint64 v = 0;
        if (row.isNull(i)) {
            w.addNull();
        } else if (isIntegerType(fields[i].type) && row.integer(i, &v)) {
            w.addInteger(v);
        } else {
            const std::string_view t = row.text(i);
            w.addTextUtf8(t.data(), t.size());
        }
    }
    w.endRow();
}

Variant fromSql(const QVariant &v, FieldType t)
{
    if (v.isNull())
        return Variant::null();
    if (isIntegerType(t))
        return Variant(v.toLongLong());
    return Variant(v.toString());
}

QString refusedValueText(const QString &why)
{
    return QStringLiteral("数据中有无法传送的字符（%1）").arg(why);
}

// Runs a SELECT and streams its rows, as they come from the statement,
// into the result rowset with the given fields (one per column, in
// order): no recordset, no Variant per value. Reads through the
// connection's own sqlite3 or libpq handle where there is one, else
// through Qt SQL.
CallResult selectRows(Engine::Private &d, const QString &sql, const QVariantList &values,
                      const QList<FieldInfo> &fields)
{
    auto done = [](rowset::RowsetWriter &w) -> CallResult {
        const int n = int(w.rowCount());
        QByteArray xml = w.finish();
        // A value no XML can hold leaves no document: a failure, never
        // an empty answer that reads as a list without rows.
        if (!w.error().isEmpty())
            return {err::Failed, {}, refusedValueText(w.error())};
        return {n, std::move(xml), {}};
    };
    if (sqlite3 *db = nativeSqlite(d)) {
        NativeStatement st(d, db, sql, values);
        rowset::RowsetWriter w(fields);
        const SqliteRow row{st.get()};
        while (st.step())
            writeRow(w, row, fields);
        return done(w);
    }
    if (PGconn *conn = PgRows::handleOf(d)) {
        PgRows rows(d, conn, sql, values);
        rowset::RowsetWriter w(fields, rows.rowCount());
        const PgRow row{rows};
        while (rows.next())
            writeRow(w, row, fields);
        return done(w);
    }
    rowset::RowsetWriter w(fields);
    const int n = int(fields.size());
    QSqlQuery &q = d.exec(sql, values);
    while (q.next()) {
        w.beginRow();
        for (int i = 0; i < n; ++i)
            w.addValue(fromSql(q.value(i), fields[i].type));
        w.endRow();
    }
    const QSqlError e = q.lastError();
    q.finish();
    if (e.isValid())
        throw SqlFailure{e, sql};
    return done(w);
}

FieldInfo intField(const char *name)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = FieldType::Integer;
    f.definedSize = 4;
    f.precision = 10;
    f.attributes = FieldAttr::Fixed;
    return f;
}

FieldInfo textField(const char *name, int size, bool nullable = false)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = FieldType::WString;
    f.definedSize = size;
    f.attributes = nullable ? (FieldAttr::MayBeNull | FieldAttr::IsNullable) : 0u;
    return f;
}

// ---- the methods ----

const QString kListSql = QStringLiteral(
    "SELECT s.l_ztbh, s.vc_jgid, i.vc_jgmc, i.l_sclb, s.vc_code "
    "FROM kt_subject s JOIN kt_institution i ON i.vc_jgid = s.vc_jgid "
    "WHERE s.l_ztbh = ? ORDER BY s.vc_jgid");
const QString kListAllSql = QStringLiteral(
    "SELECT s.l_ztbh, s.vc_jgid, i.vc_jgmc, i.l_sclb, s.vc_code "
    "FROM kt_subject s JOIN kt_institution i ON i.vc_jgid = s.vc_jgid "
    "WHERE s.l_ztbh IN (SELECT r.l_ztbh FROM kt_book_right r WHERE r.l_user = ?) "
    "ORDER BY s.l_ztbh, s.vc_jgid");

QList<FieldInfo> listFields()
{
    return {intField("L_ZTBH"), textField("VC_JGID", 32), textField("VC_JGMC", 100), intField("L_SCLB"),
            textField("VC_CODE", 32)};
}

// "XSSKM_List": FundID (an account set, or -1 for every visible one), ywlb
// (the page's business category; the only page is 1 and it filters nothing).
// Checks the parameters and the caller's rights and answers the SELECT.
void listQuery(Engine::Private &d, UserId user, const ParamDoc &p, QString *sql, QVariantList *values)
{
    const qint64 ztbh = requiredInt(p, "FundID", kFundID);
    if (ztbh == -1) {
        *sql = kListAllSql;
        *values = {user};
        return;
    }
    requireBook(d, user, ztbh, Need::View);
    *sql = kListSql;
    *values = {ztbh};
}

CallResult xsskmList(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    QString sql;
    QVariantList values;
    listQuery(d, user, p, &sql, &values);
    return selectRows(d, sql, values, listFields());
}

// "XSSKM_Item": JGID, FundID; l_ztbh, VC_JGID, VC_CODE; no row when gone.
CallResult xsskmItem(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const QString jgid = requiredCode(p, "JGID", kJGID);
    const qint64 ztbh = requiredInt(p, "FundID", kFundID);
    requireBook(d, user, ztbh, Need::View);
    return selectRows(d,
                      QStringLiteral("SELECT l_ztbh, vc_jgid, vc_code FROM kt_subject "
                                     "WHERE l_ztbh = ? AND vc_jgid = ?"),
                      {ztbh, jgid}, {intField("l_ztbh"), textField("VC_JGID", 32), textField("VC_CODE", 32)});
}

CallResult savedRow(qint64 ztbh, const QString &jgid, const QString &code)
{
    auto rs = Recordset::create();
    rs->addField(intField("l_ztbh"));
    rs->addField(textField("VC_JGID", 32));
    rs->addField(textField("VC_CODE", 32));
    rs->appendRow({Variant(ztbh), Variant(jgid), Variant(code)});
    return {1, rowset::write(*rs), {}};
}

// "XSSKM_Add": FundID, JGID, KMBM. The primary key decides duplicates, so
// two clients adding the same key at once get one success and one refusal.
CallResult xsskmAdd(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p)
{
    const qint64 ztbh = requiredInt(p, "FundID", kFundID);
    const QString jgid = requiredCode(p, "JGID", kJGID);
    const QString code = requiredCode(p, "KMBM", kKMBM);
    requireBook(d, user, ztbh, Need::Edit);
    requireInstitution(d, jgid);
    try {
        d.exec(QStringLiteral("INSERT INTO kt_subject (l_ztbh, vc_jgid, vc_code) VALUES (?, ?, ?)"),
               {ztbh, jgid, code});
    } catch (const SqlFailure &f) {
        if (d.isUniqueViolation(f))
            throw MethodError{err::Duplicate,
                              QStringLiteral("账套%1中机构「%2」的销售商科目已存在，不能重复添加").arg(ztbh).arg(jgid)};
        throw;
    }
    d.audit(login, QStringLiteral("XSSKM_Add"), subjectKey(ztbh, jgid), {}, code);
    return savedRow(ztbh, jgid, code);
}

QVariant currentCode(Engine::Private &d, qint64 ztbh, const QString &jgid)
{
    // FOR UPDATE: the value audited as "before" is the one replaced.
    return d.scalar(d.pg ? QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = ? AND vc_jgid = ? FOR UPDATE")
                         : QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = ? AND vc_jgid = ?"),
                    {ztbh, jgid});
}

// OldCode (optional on the edit and the delete): the code the user saw.
// When the stored code differs, or the subject is gone, nobody may write
// over what the user never saw: the call is refused, with who changed it
// and when from the subject's last audit row. The check runs on the row
// that currentCode locked (PostgreSQL) or inside the file's write lock
// (SQLite), so a write that slips in between cannot exist.
void requireUnchanged(Engine::Private &d, const ParamDoc &p, qint64 ztbh, const QString &jgid, const QVariant &stored)
{
    const std::optional<QString> seen = p.attr("OldCode");
    if (!seen || (stored.isValid() && stored.toString() == *seen))
        return;
    QString who, when;
    QSqlQuery &q = d.exec(QStringLiteral("SELECT vc_login, d_time FROM kt_audit WHERE l_ztbh = ? AND vc_jgid = ? "
                                         "ORDER BY l_id DESC LIMIT 1"),
                          {ztbh, jgid});
    if (q.next()) {
        who = q.value(0).toString();
        QDateTime t = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
        if (!t.isValid())
            t = QDateTime::fromString(q.value(1).toString(), Qt::ISODate);
        if (t.isValid())
            when = t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    q.finish();
    const QString by = who.isEmpty() ? QStringLiteral("他人")
                                     : QStringLiteral("「%1」").arg(quoteForMessage(who)) +
                                           (when.isEmpty() ? QString() : QStringLiteral("于 %1 ").arg(when));
    const QString what = stored.isValid() ? QStringLiteral("改为「%1」").arg(quoteForMessage(stored.toString()))
                                          : QStringLiteral("删除");
    throw MethodError{err::Changed, QStringLiteral("该销售商科目已被%1%2，请刷新后重试").arg(by, what)};
}

// "XSSKM_Edit": FundID, JGID, KMBM, OldCode; the key stays, the code changes.
CallResult xsskmEdit(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p)
{
    const qint64 ztbh = requiredInt(p, "FundID", kFundID);
    const QString jgid = requiredCode(p, "JGID", kJGID);
    const QString code = requiredCode(p, "KMBM", kKMBM);
    requireBook(d, user, ztbh, Need::Edit);
    const QVariant before = currentCode(d, ztbh, jgid);
    requireUnchanged(d, p, ztbh, jgid, before);
    if (!before.isValid())
        throw MethodError{err::NotFound,
                          QStringLiteral("要修改的销售商科目已不存在（账套%1，机构「%2」），可能已被他人删除，请刷新后重试")
                              .arg(ztbh)
                              .arg(quoteForMessage(jgid))};
    d.exec(QStringLiteral("UPDATE kt_subject SET vc_code = ? WHERE l_ztbh = ? AND vc_jgid = ?"), {code, ztbh, jgid});
    d.audit(login, QStringLiteral("XSSKM_Edit"), subjectKey(ztbh, jgid), before, code);
    return savedRow(ztbh, jgid, code);
}

// "XSSKM_Del": JGID, FundID; OldCode as for the edit.
CallResult xsskmDel(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p)
{
    const QString jgid = requiredCode(p, "JGID", kJGID);
    const qint64 ztbh = requiredInt(p, "FundID", kFundID);
    requireBook(d, user, ztbh, Need::Delete);
    const QVariant before = currentCode(d, ztbh, jgid);
    requireUnchanged(d, p, ztbh, jgid, before);
    if (!before.isValid())
        throw MethodError{err::NotFound,
                          QStringLiteral("要删除的销售商科目已不存在（账套%1，机构「%2」），可能已被他人删除，请刷新后重试")
                              .arg(ztbh)
                              .arg(quoteForMessage(jgid))};
    d.exec(QStringLiteral("DELETE FROM kt_subject WHERE l_ztbh = ? AND vc_jgid = ?"), {ztbh, jgid});
    d.audit(login, QStringLiteral("XSSKM_Del"), subjectKey(ztbh, jgid), before, {});
    auto rs = Recordset::create();
    rs->addField(intField("l_ztbh"));
    rs->addField(textField("VC_JGID", 32));
    return {1, rowset::write(*rs), {}};
}

// "XSSKM_Get_TaXssList": no parameters; every institution, VC_JGDM and
// VC_JGMC (and its clearing venue L_SCLB), ordered by code.
CallResult xsskmTaXssList(Engine::Private &d, const QString &, UserId, const ParamDoc &)
{
    return selectRows(d,
                      QStringLiteral("SELECT vc_jgid, vc_jgmc, l_sclb FROM kt_institution ORDER BY vc_jgid"),
                      {}, {textField("VC_JGDM", 32), textField("VC_JGMC", 100), intField("L_SCLB")});
}

// "GetZTMC_List_Trade": ZTBH; vc_name. An unknown account set, or one the
// caller may not see, answers no row.
CallResult ztmcListTrade(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const qint64 ztbh = requiredInt(p, "ZTBH", kFundID);
    return selectRows(d,
                      QStringLiteral("SELECT a.l_ztbh, a.vc_name FROM kt_account_set a "
                                     "JOIN kt_book_right r ON r.l_ztbh = a.l_ztbh AND r.l_user = ? "
                                     "WHERE a.l_ztbh = ?"),
                      {user, ztbh}, {intField("l_ztbh"), textField("vc_name", 100)});
}

// Account-set dictionaries and book types: which kinds each name offers,
// as the range [*minKind, *maxKind] of l_kind (1 managed, 2 side-pocket).
// Every one lists only the account sets the caller may see.
bool bookKinds(const QString &name, int *minKind, int *maxKind)
{
    if (name == QStringLiteral("管理账套")) {
        *minKind = *maxKind = int(BookKind::Managed);
        return true;
    }
    if (name == QStringLiteral("管理账套+侧袋账套") || name == QStringLiteral("基金账套") ||
        name == QStringLiteral("用户账套")) {
        *minKind = int(BookKind::Managed);
        *maxKind = int(BookKind::SidePocket);
        return true;
    }
    return false;
}

// "GetDictionary": Name; VC_KEY, VC_TEXT in the dictionary's order.
CallResult getDictionary(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const QString name = requiredText(p, "Name", QStringLiteral("字典名称"));
    const QList<FieldInfo> fields = {textField("VC_KEY", 64), textField("VC_TEXT", 100)};
    int minKind = 0, maxKind = 0;
    if (bookKinds(name, &minKind, &maxKind)) {
        return selectRows(d,
                          QStringLiteral("SELECT a.l_ztbh, a.vc_name FROM kt_account_set a "
                                         "JOIN kt_book_right r ON r.l_ztbh = a.l_ztbh AND r.l_user = ? "
                                         "WHERE a.l_kind BETWEEN ? AND ? ORDER BY a.l_ztbh"),
                          {user, minKind, maxKind}, fields);
    }
    if (name == QStringLiteral("用户列表"))
        return selectRows(d, QStringLiteral("SELECT vc_login, vc_name FROM kt_user ORDER BY vc_login"), {}, fields);
    throw MethodError{err::NotFound, QStringLiteral("未知的字典『%1』").arg(quoteForMessage(name))};
}

// "GetBookGrantList": BookType (optional, default "管理账套+侧袋账套");
// L_ZTBH, VC_NAME, L_KIND, L_GRANT for every account set the caller sees.
CallResult getBookGrantList(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const QString type = p.attr("BookType").value_or(QString());
    int minKind = 0, maxKind = 0;
    if (!bookKinds(type.isEmpty() ? QStringLiteral("管理账套+侧袋账套") : type, &minKind, &maxKind))
        throw MethodError{err::NotFound, QStringLiteral("未知的账套类型『%1』").arg(quoteForMessage(type))};
    return selectRows(d,
                      // A read-only database grants no writing: every set reads as visible only.
                      QStringLiteral("SELECT a.l_ztbh, a.vc_name, a.l_kind, %1 FROM kt_account_set a "
                                     "JOIN kt_book_right r ON r.l_ztbh = a.l_ztbh AND r.l_user = ? "
                                     "WHERE a.l_kind BETWEEN ? AND ? ORDER BY a.l_ztbh")
                          .arg(d.readOnly ? QStringLiteral("0") : QStringLiteral("r.l_rights")),
                      {user, minKind, maxKind},
                      {intField("L_ZTBH"), textField("VC_NAME", 100), intField("L_KIND"),
                       intField("L_GRANT")});
}

// "GetFormGrant": FormName; one row L_GRANT; the result code is the rights
// bits too (0 when the user has no row for the form).
CallResult getFormGrant(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const QString form = requiredText(p, "FormName", QStringLiteral("窗体名称"));
    if (form.isEmpty() || form.size() > 64)
        throw MethodError{err::BadParameter, QStringLiteral("窗体名称不能为空，也不能超过64个字符")};
    const QVariant v =
        d.scalar(QStringLiteral("SELECT l_rights FROM kt_form_right WHERE l_user = ? AND vc_form = ?"), {user, form});
    const int bits = v.isValid() && !d.readOnly ? (v.toInt() & rights::All) : 0;
    auto rs = Recordset::create();
    rs->addField(intField("L_GRANT"));
    rs->appendRow({Variant(bits)});
    return {bits, rowset::write(*rs), {}};
}

// "GetDatabaseDate": no parameters; D_DATE, the server's local date and
// time (dateTime), and F_DAYS, the same as days since 1899-12-30.
CallResult getDatabaseDate(Engine::Private &d, const QString &, UserId, const ParamDoc &)
{
    const QString text =
        d.scalar(d.pg ? QStringLiteral("SELECT to_char(LOCALTIMESTAMP, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')")
                      : QStringLiteral("SELECT strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime')"))
            .toString();
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        throw MethodError{err::Failed, QStringLiteral("数据库返回的日期无法识别：%1").arg(text)};
    const double days = double(QDate(1899, 12, 30).daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
    auto rs = Recordset::create();
    FieldInfo f;
    f.name = QStringLiteral("D_DATE");
    f.type = FieldType::DateTime;
    f.definedSize = 16;
    rs->addField(f);
    FieldInfo g;
    g.name = QStringLiteral("F_DAYS");
    g.type = FieldType::Double;
    g.definedSize = 8;
    g.precision = 15;
    rs->addField(g);
    rs->appendRow({Variant::fromDateTime(days), Variant(days)});
    return {1, rowset::write(*rs), {}};
}

}  // namespace

// Bulk import (ImportMethods.cpp).
CallResult xsskmImportCheck(Engine::Private &, const QString &, UserId, const ParamDoc &);
CallResult xsskmImport(Engine::Private &, const QString &, UserId, const ParamDoc &);
// The change feed (ChangesMethods.cpp).
CallResult xsskmChanges(Engine::Private &, const QString &, UserId, const ParamDoc &);

namespace {

struct MethodEntry {
    const char *name;
    MethodFn fn;
    bool writes;
};

const MethodEntry kMethods[] = {
    {"XSSKM_List", xsskmList, false},
    {"XSSKM_Item", xsskmItem, false},
    {"XSSKM_Add", xsskmAdd, true},
    {"XSSKM_Edit", xsskmEdit, true},
    {"XSSKM_Del", xsskmDel, true},
    {"XSSKM_History", xsskmHistory, false},
    {"XSSKM_Changes", xsskmChanges, false},
    {"UserListView", userListView, true},
    {"XSSKM_Get_TaXssList", xsskmTaXssList, false},
    {"GetZTMC_List_Trade", ztmcListTrade, false},
    {"GetDictionary", getDictionary, false},
    {"GetDatabaseDate", getDatabaseDate, false},
    {"GetBookGrantList", getBookGrantList, false},
    {"GetFormGrant", getFormGrant, false},
    {"XSSKM_Import_Check", xsskmImportCheck, false},
    {"XSSKM_Import", xsskmImport, true},
};

}  // namespace

MethodFn findMethod(const QString &name, bool *writes)
{
    for (const MethodEntry &m : kMethods) {
        if (name == QLatin1String(m.name)) {
            *writes = m.writes;
            return m.fn;
        }
    }
    return nullptr;
}

QStringList allMethodNames()
{
    QStringList names;
    for (const MethodEntry &m : kMethods)
        names << QString::fromLatin1(m.name);
    return names;
}

QString Engine::listSelectSql() { return kListSql; }

// ---- answers in pieces ----

// States: live (statement and writer open, the rows read as pieces are
// asked for), held (the rest of the answer in `held`, after a drain or for
// a method answered whole), ended (result says how). Only a live stream is
// registered with its engine.
struct RowStream::Private {
    Engine::Private *engine = nullptr;
    std::unique_ptr<NativeStatement> statement;
    std::unique_ptr<rowset::RowsetWriter> writer;
    QList<FieldInfo> fields;
    QByteArray held;
    bool holding = false;
    bool ended = false;
    CallResult result;

    bool live() const { return statement != nullptr; }

    void close()
    {
        statement.reset();
        writer.reset();
        if (engine && engine->openRowStream == owner)
            engine->openRowStream = nullptr;
    }
    void failWith(CallResult r)
    {
        close();
        held.clear();
        holding = false;
        ended = true;
        r.xml.clear();
        result = std::move(r);
    }
    // Reads up to `rows` rows (all with rows < 0) into *out; at the end
    // the closing tags too and the stream is no longer live. False on a
    // failure (the stream has ended).
    bool read(qint64 rows, QByteArray *out)
    {
        try {
            const SqliteRow row{statement->get()};
            // Exactly `rows` rows read: the end, if it is one, comes with
            // the next piece.
            bool more = true;
            for (qint64 k = 0; rows < 0 || k < rows; ++k) {
                if (!statement->step()) {
                    more = false;
                    break;
                }
                writeRow(*writer, row, fields);
            }
            if (!writer->error().isEmpty()) {
                failWith({err::Failed, {}, refusedValueText(writer->error())});
                return false;
            }
            if (out->isEmpty())
                *out = writer->take();  // the piece as taken, not copied again
            else
                out->append(writer->take());
            if (!more) {
                const qsizetype n = writer->rowCount();
                out->append(writer->finish());
                result = {int(n), {}, {}};
                close();
                holding = true;  // nothing more to read: the next piece is the end
            }
            return true;
        } catch (const SqlFailure &f) {
            failWith(engine ? engine->failureResult(f) : CallResult{err::Failed, {}, sqlErrorText(f.error)});
            return false;
        }
    }
    RowStream *owner = nullptr;
};

RowStream::RowStream(std::unique_ptr<Private> p) : d(std::move(p)) { d->owner = this; }

RowStream::~RowStream() { d->close(); }

bool RowStream::next(int rows, QByteArray *out)
{
    if (d->ended)
        return false;
    if (d->live()) {
        if (!d->engine) {
            d->failWith({err::Unavailable, {}, QStringLiteral("与数据库的连接已关闭")});
            return false;
        }
        const qsizetype before = out->size();
        if (!d->read(std::max(rows, 1), out))
            return false;
        if (out->size() > before)
            return true;
    }
    if (d->holding && !d->held.isEmpty()) {
        out->append(std::exchange(d->held, QByteArray()));
        return true;
    }
    d->ended = true;
    d->holding = false;
    return false;
}

bool RowStream::atEnd() const { return d->ended; }

const CallResult &RowStream::result() const { return d->result; }

void Engine::Private::drainRowStream()
{
    RowStream *s = openRowStream;
    if (!s)
        return;
    RowStream::Private &p = *s->d;
    QByteArray rest;
    if (p.read(-1, &rest))
        p.held.append(rest);
    openRowStream = nullptr;
}

void Engine::Private::abandonRowStream()
{
    RowStream *s = openRowStream;
    if (!s)
        return;
    s->d->failWith({err::Unavailable, {}, QStringLiteral("与数据库的连接已关闭")});
    s->d->engine = nullptr;
    openRowStream = nullptr;
}

std::unique_ptr<RowStream> Engine::openStream(UserId knownUser, const QString &login, const QString &method,
                                              QByteArrayView paramXml, CallResult *refusal)
{
    d->drainRowStream();
    auto p = std::make_unique<RowStream::Private>();
    p->engine = d.get();
    sqlite3 *db = method == QLatin1String("XSSKM_List") ? nativeSqlite(*d) : nullptr;
    ParamDoc params;
    QString why;
    if (db && d->db.isOpen() && params.parse(paramXml, &why)) {
        p->fields = listFields();
        QString sql;
        QVariantList values;
        const CallResult checked = d->inRead([&]() -> CallResult {
            const UserId user = knownUser > 0 ? knownUser : d->userId(login);
            listQuery(*d, user, params, &sql, &values);
            return {0, {}, {}};
        });
        if (!checked.ok()) {
            *refusal = checked;
            return nullptr;
        }
        auto writer = std::make_unique<rowset::RowsetWriter>(p->fields);
        if (writer->schemaBeforeRows()) {
            try {
                p->statement = std::make_unique<NativeStatement>(*d, db, sql, values);
            } catch (const SqlFailure &f) {
                *refusal = d->failureResult(f);
                return nullptr;
            }
            p->writer = std::move(writer);
            std::unique_ptr<RowStream> s(new RowStream(std::move(p)));
            d->openRowStream = s.get();
            return s;
        }
    }
    // Answered whole, in the first piece.
    CallResult r = callAs(knownUser, login, method, paramXml);
    if (!r.ok()) {
        *refusal = std::move(r);
        return nullptr;
    }
    p->held = std::move(r.xml);
    p->holding = true;
    p->result = {r.code, {}, {}};
    return std::unique_ptr<RowStream>(new RowStream(std::move(p)));
}

// ---- shared with the methods in other source files ----

namespace support {

QString requiredText(const ParamDoc &p, const char *name, const QString &what)
{
    return kt::engine::requiredText(p, name, what);
}
qint64 requiredInt(const ParamDoc &p, const char *name, const QString &what)
{
    return kt::engine::requiredInt(p, name, what);
}
QString requiredCode(const ParamDoc &p, const char *name, const QString &what)
{
    return kt::engine::requiredCode(p, name, what);
}
void requireBook(Engine::Private &d, UserId user, qint64 ztbh, Need need)
{
    const kt::engine::Need n = need == Need::Edit     ? kt::engine::Need::Edit
                               : need == Need::Delete ? kt::engine::Need::Delete
                                                      : kt::engine::Need::View;
    kt::engine::requireBook(d, user, ztbh, n);
}
FieldInfo intField(const char *name) { return kt::engine::intField(name); }
FieldInfo textField(const char *name, int size, bool nullable) { return kt::engine::textField(name, size, nullable); }
CallResult selectRows(Engine::Private &d, const QString &sql, const QVariantList &values,
                      const QList<FieldInfo> &fields)
{
    return kt::engine::selectRows(d, sql, values, fields);
}

}  // namespace support

}  // namespace kt::engine
