// Bulk import of distributor subjects: "XSSKM_Import_Check" says what each
// row of a sheet would do, "XSSKM_Import" does it, all rows or none.
//
// Parameter document: the root element (its attributes are not used) with
// one child element "row" per sheet row, in sheet order:
//   <param><row Row="2" FundID="1001" JGID="001" JGMC="" KMBM="220301"/>...</param>
// Row      the row's number in the sheet (shown in reasons; optional)
// FundID   the account set: its number, "number_name" as the list shows it,
//          or its exact name
// JGID     the institution's code; when empty, JGMC names it
// JGMC     the institution's name; when both are given they must agree
// KMBM     the subject code
// Expect   (optional) what the preview the user confirmed said the row
//          does (L_ACTION 0, 1 or 2), with OldCode the code it showed as
//          stored: when the row would now do something else, it fails
//          ("预览之后…") instead of writing what the user never saw.
// Values are trimmed: a sheet's cells often carry stray blanks. A row with
// more than 16 attributes is refused (-4) before anything is read from it.
//
// Both methods evaluate the rows the same way, against the database as it
// is inside their own transaction, so the import never writes what its own
// check would refuse, and a sheet checked a minute ago that no longer fits
// (an institution removed, a right withdrawn, a subject added meanwhile) is
// refused whole, not applied in part.
//
// Costs: one pass over the rows with a hash of the keys seen; per row one
// indexed lookup of the institution (cached per code) and one of the
// subject; the account sets and the caller's rights are read once per
// distinct account set; institutions by name are read in one scan, only
// when some row names its institution by name. Apply adds one write and
// one audit row per new or changed subject. Memory is linear in the rows.

#include "server/engine/EnginePrivate.h"
#include "server/engine/ParamDoc.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetWriter.h"

#include "platform/data/RowsetXml.h"

#include <QHash>
#include <QList>

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace kt::engine {

namespace {

constexpr int kMaxCodeLength = 32;
constexpr int kMaxImportRows = 100000;
// Attributes one row may carry (the import reads seven).
constexpr int kMaxRowAttributes = 16;

enum Action { New = 0, Change = 1, Same = 2, Bad = 3 };

QString actionText(int a)
{
    switch (a) {
    case New:
        return QStringLiteral("新增");
    case Change:
        return QStringLiteral("修改");
    case Same:
        return QStringLiteral("不变");
    default:
        return QStringLiteral("错误");
    }
}

struct ImportRow {
    int line = 0;
    QString book, jgid, jgmc, code;  // as given, trimmed
    qint64 ztbh = 0;                 // resolved account set, 0 when none
    QString oldCode;                 // the stored code (Change, Same)
    int expect = -1;                 // the confirmed preview's action, -1 none
    QString expectOld;
    int action = Bad;
    int errorCode = 0;
    QString reason;
};

struct BookInfo {
    bool exists = false;
    int rights = -1;  // -1: no rights row (invisible)
};

QString attrText(const pugi::xml_node &n, const char *name)
{
    return QString::fromUtf8(n.attribute(name).value()).trimmed();
}

void fail(ImportRow &r, int code, const QString &reason)
{
    r.action = Bad;
    r.errorCode = code;
    r.reason = reason;
}

class Evaluator {
public:
    // forWrite: the rows are about to be written in this transaction, so
    // the stored codes read are locked until it ends (PostgreSQL).
    Evaluator(Engine::Private &d, UserId user, bool forWrite) : m_d(d), m_user(user), m_forWrite(forWrite) {}

    QList<ImportRow> rows;
    int errors = 0;
    int firstError = -1;

    void read(const ParamDoc &p)
    {
        const pugi::xml_node root = p.root();
        int index = 0;
        std::unordered_set<std::string_view> rowNames;
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            if (std::strcmp(n.name(), "row") != 0)
                throw MethodError{err::BadParameter, QStringLiteral("导入数据中只能有row元素，收到的是『%1』")
                                                         .arg(quoteForMessage(printable(QString::fromUtf8(n.name()))))};
            if (++index > kMaxImportRows)
                throw MethodError{err::BadParameter,
                                  QStringLiteral("一次最多导入%1行，请把表格分成几次导入").arg(kMaxImportRows)};
            // A row carries at most the few attributes the import reads
            // (Row, FundID, JGID, JGMC, KMBM, Expect, OldCode) and some
            // room for a sheet's extra columns; anything longer is refused
            // before it is looked at, so a row cannot grow the work.
            int count = 0;
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                if (++count > kMaxRowAttributes)
                    throw MethodError{err::BadParameter,
                                      QStringLiteral("导入数据第%1个row元素的属性超过%2个")
                                          .arg(index)
                                          .arg(kMaxRowAttributes)};
            // As for the root's parameters: a repeated attribute would
            // leave open which value is meant.
            rowNames.clear();
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                if (!rowNames.insert(std::string_view(a.name())).second)
                    throw MethodError{err::Malformed,
                                      QStringLiteral("导入数据第%1个row元素中的属性『%2』重复出现")
                                          .arg(index)
                                          .arg(quoteForMessage(printable(QString::fromUtf8(a.name()))))};
            ImportRow r;
            bool ok = false;
            r.line = n.attribute("Row") ? attrText(n, "Row").toInt(&ok) : 0;
            if (!ok || r.line <= 0)
                r.line = index;
            r.book = attrText(n, "FundID");
            r.jgid = attrText(n, "JGID");
            r.jgmc = attrText(n, "JGMC");
            r.code = attrText(n, "KMBM");
            if (n.attribute("Expect")) {
                r.expect = attrText(n, "Expect").toInt(&ok);
                if (!ok)
                    r.expect = -1;
                r.expectOld = attrText(n, "OldCode");
            }
            rows.append(std::move(r));
        }
        if (rows.isEmpty())
            throw MethodError{err::BadParameter, QStringLiteral("没有要导入的行")};
    }

    void evaluate()
    {
        loadBooks();
        QHash<QPair<qint64, QString>, int> seen;
        seen.reserve(rows.size());
        for (ImportRow &r : rows) {
            evaluateRow(r, seen);
            if (r.action == Bad) {
                ++errors;
                if (firstError < 0)
                    firstError = int(&r - rows.data());
            }
        }
    }

private:
    void loadBooks()
    {
        QSqlQuery &q = m_d.exec(QStringLiteral("SELECT a.l_ztbh, a.vc_name, r.l_rights FROM kt_account_set a "
                                               "LEFT JOIN kt_book_right r ON r.l_ztbh = a.l_ztbh AND r.l_user = ?"),
                                {m_user});
        while (q.next()) {
            BookInfo b;
            b.exists = true;
            b.rights = q.value(2).isNull() ? -1 : q.value(2).toInt();
            const qint64 id = q.value(0).toLongLong();
            m_books.insert(id, b);
            // Only names the caller may see are matched, so a name does not
            // reveal an account set that a number would not.
            if (b.rights >= 0) {
                const QString name = q.value(1).toString().trimmed();
                m_bookByName.insert(name, m_bookByName.contains(name) ? 0 : id);
            }
        }
        Engine::Private::throwIfFailed(q, q.lastQuery());
        q.finish();
    }

    // The account set a cell names: "1001", "1001_名称", "1001 名称" or
    // the name alone; 0 when it names none.
    qint64 resolveBook(const QString &text, bool *ambiguous) const
    {
        *ambiguous = false;
        qsizetype digits = 0;
        while (digits < text.size() && text.at(digits).isDigit() && text.at(digits).unicode() < 128)
            ++digits;
        if (digits > 0 && digits <= 18 &&
            (digits == text.size() || text.at(digits) == QLatin1Char('_') || text.at(digits).isSpace()))
            return text.left(digits).toLongLong();
        const auto it = m_bookByName.constFind(text);
        if (it == m_bookByName.constEnd())
            return 0;
        if (*it == 0)
            *ambiguous = true;
        return *it;
    }

    // The institution's name by code; false when there is none.
    bool institutionByCode(const QString &jgid, QString *name)
    {
        auto it = m_instByCode.constFind(jgid);
        if (it == m_instByCode.constEnd()) {
            const QVariant v =
                m_d.scalar(QStringLiteral("SELECT vc_jgmc FROM kt_institution WHERE vc_jgid = ?"), {jgid});
            it = m_instByCode.insert(jgid, v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
        }
        if (!*it)
            return false;
        *name = **it;
        return true;
    }

    void loadNames()
    {
        if (m_namesLoaded)
            return;
        m_namesLoaded = true;
        QSqlQuery &q = m_d.exec(QStringLiteral("SELECT vc_jgid, vc_jgmc FROM kt_institution"));
        while (q.next())
            m_instByName[q.value(1).toString().trimmed()].append(q.value(0).toString());
        Engine::Private::throwIfFailed(q, q.lastQuery());
        q.finish();
    }

    void evaluateRow(ImportRow &r, QHash<QPair<qint64, QString>, int> &seen)
    {
        // The account set.
        if (r.book.isEmpty())
            return fail(r, err::BadParameter, QStringLiteral("账套不能为空"));
        bool ambiguous = false;
        const qint64 ztbh = resolveBook(r.book, &ambiguous);
        if (ambiguous)
            return fail(r, err::BadParameter,
                        QStringLiteral("账套名称「%1」对应多个账套，请填写账套编号").arg(quoteForMessage(r.book)));
        const BookInfo book = m_books.value(ztbh);
        if (ztbh == 0 || !book.exists)
            return fail(r, err::NotFound, QStringLiteral("账套「%1」不存在").arg(quoteForMessage(r.book)));
        r.ztbh = ztbh;
        if (book.rights < 0)
            return fail(r, err::NoRight, QStringLiteral("您没有账套%1的查看权限").arg(ztbh));

        // The institution.
        if (r.jgid.size() > kMaxCodeLength)
            return fail(r, err::BadParameter,
                        QStringLiteral("机构代码超过%1个字符：「%2」").arg(kMaxCodeLength).arg(quoteForMessage(r.jgid)));
        if (!r.jgid.isEmpty()) {
            QString name;
            if (!institutionByCode(r.jgid, &name))
                return fail(r, err::NotFound, QStringLiteral("机构「%1」不存在").arg(quoteForMessage(r.jgid)));
            if (!r.jgmc.isEmpty() && r.jgmc != name.trimmed())
                return fail(r, err::BadParameter, QStringLiteral("机构「%1」的名称是「%2」，与表中的「%3」不一致")
                                                      .arg(quoteForMessage(r.jgid), quoteForMessage(name),
                                                           quoteForMessage(r.jgmc)));
            r.jgmc = name;
        } else if (!r.jgmc.isEmpty()) {
            loadNames();
            const QStringList ids = m_instByName.value(r.jgmc);
            if (ids.isEmpty())
                return fail(r, err::NotFound, QStringLiteral("机构名称「%1」不存在").arg(quoteForMessage(r.jgmc)));
            if (ids.size() > 1)
                return fail(r, err::BadParameter,
                            QStringLiteral("机构名称「%1」对应多个机构，请填写机构代码").arg(quoteForMessage(r.jgmc)));
            r.jgid = ids.first();
        } else {
            return fail(r, err::BadParameter, QStringLiteral("机构代码和机构名称不能都为空"));
        }

        // The code.
        if (r.code.isEmpty())
            return fail(r, err::BadParameter, QStringLiteral("科目编码不能为空"));
        if (r.code.size() > kMaxCodeLength)
            return fail(r, err::BadParameter,
                        QStringLiteral("科目编码超过%1个字符：「%2」").arg(kMaxCodeLength).arg(quoteForMessage(r.code)));

        // Once per key: two rows for one subject leave open which is meant.
        const auto key = qMakePair(r.ztbh, r.jgid);
        const auto first = seen.constFind(key);
        if (first != seen.constEnd())
            return fail(r, err::Duplicate, QStringLiteral("与第%1行重复（同一账套和机构）").arg(*first));
        seen.insert(key, r.line);

        // What it does, and whether the caller may do it.
        const QVariant stored =
            m_d.scalar(m_d.pg && m_forWrite ? QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = ? AND vc_jgid = ? FOR UPDATE")
                              : QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = ? AND vc_jgid = ?"),
                       {r.ztbh, r.jgid});
        if (!stored.isValid()) {
            r.action = New;
        } else {
            r.oldCode = stored.toString();
            r.action = r.oldCode == r.code ? Same : Change;
        }
        if (r.action != Same && !(book.rights & rights::Edit))
            return fail(r, err::NoRight,
                        QStringLiteral("您没有账套%1的修改权限，不能新增或修改销售商科目").arg(r.ztbh));
        if (r.expect >= New && r.expect <= Same &&
            (r.action != r.expect || (r.action != New && r.oldCode != r.expectOld))) {
            const QString was = r.expect == New ? QStringLiteral("无") : r.expectOld;
            const QString now = r.action == New ? QStringLiteral("无") : r.oldCode;
            return fail(r, r.expect == New ? err::Duplicate : err::NotFound,
                        QStringLiteral("预览之后该科目已被他人改动（预览时为「%1」，现在为「%2」），请重新预览")
                            .arg(quoteForMessage(was), quoteForMessage(now)));
        }
    }

    Engine::Private &m_d;
    UserId m_user;
    bool m_forWrite;
    QHash<qint64, BookInfo> m_books;
    QHash<QString, qint64> m_bookByName;  // 0: more than one
    QHash<QString, std::optional<QString>> m_instByCode;  // nullopt: no such institution
    QHash<QString, QStringList> m_instByName;
    bool m_namesLoaded = false;
};

FieldInfo field(const char *name, FieldType type, int size, bool nullable)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.definedSize = size;
    if (type == FieldType::Integer) {
        f.precision = 10;
        f.attributes = FieldAttr::Fixed;
    }
    if (nullable)
        f.attributes |= FieldAttr::MayBeNull | FieldAttr::IsNullable;
    return f;
}

void addTextOrNull(rowset::RowsetWriter &w, const QString &t)
{
    if (t.isEmpty())
        w.addNull();
    else
        w.addText(t);
}

QString subjectKey(qint64 ztbh, const QString &jgid)
{
    return QStringLiteral("L_ZTBH=%1,VC_JGID=%2").arg(ztbh).arg(jgid);
}

}  // namespace

// "XSSKM_Import_Check": the rows (above); one result row per sheet row:
// L_ROW, VC_ZTBH (the account set resolved, else as given), VC_JGID,
// VC_JGMC, VC_OLDCODE (the stored code), VC_CODE, L_ACTION (0 new, 1
// change, 2 unchanged, 3 error), VC_ACTION (its text), VC_REASON (why an
// error row fails). Code: the number of rows.
CallResult xsskmImportCheck(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    Evaluator ev(d, user, false);
    ev.read(p);
    ev.evaluate();
    const QList<FieldInfo> fields = {
        field("L_ROW", FieldType::Integer, 4, false),      field("VC_ZTBH", FieldType::WString, 100, true),
        field("VC_JGID", FieldType::WString, 32, true),    field("VC_JGMC", FieldType::WString, 100, true),
        field("VC_OLDCODE", FieldType::WString, 32, true), field("VC_CODE", FieldType::WString, 32, true),
        field("L_ACTION", FieldType::Integer, 4, false),   field("VC_ACTION", FieldType::WString, 8, false),
        field("VC_REASON", FieldType::WString, 200, true)};
    rowset::RowsetWriter w(fields, ev.rows.size());
    for (const ImportRow &r : ev.rows) {
        w.beginRow();
        w.addInteger(r.line);
        addTextOrNull(w, r.ztbh ? QString::number(r.ztbh) : r.book);
        addTextOrNull(w, r.jgid);
        addTextOrNull(w, r.jgmc);
        addTextOrNull(w, r.oldCode);
        addTextOrNull(w, r.code);
        w.addInteger(r.action);
        w.addText(actionText(r.action));
        addTextOrNull(w, r.reason);
        w.endRow();
    }
    const int n = int(w.rowCount());
    return {n, w.finish(), {}};
}

// "XSSKM_Import": the rows (above), all written in this one transaction or
// none; one audit row per subject added or changed. Result: one row L_NEW,
// L_CHANGE, L_SAME; code: the number of subjects written.
CallResult xsskmImport(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p)
{
    Evaluator ev(d, user, true);
    ev.read(p);
    ev.evaluate();
    if (ev.errors > 0) {
        const ImportRow &bad = ev.rows.at(ev.firstError);
        throw MethodError{bad.errorCode, QStringLiteral("第%1行：%2。共%3行有错误，导入未执行，没有写入任何记录")
                                             .arg(bad.line)
                                             .arg(bad.reason)
                                             .arg(ev.errors)};
    }
    int added = 0, changed = 0, same = 0;
    const QString method = QStringLiteral("XSSKM_Import");
    for (const ImportRow &r : ev.rows) {
        if (r.action == New) {
            try {
                d.exec(QStringLiteral("INSERT INTO kt_subject (l_ztbh, vc_jgid, vc_code) VALUES (?, ?, ?)"),
                       {r.ztbh, r.jgid, r.code});
            } catch (const SqlFailure &f) {
                if (d.isUniqueViolation(f))
                    throw MethodError{err::Duplicate,
                                      QStringLiteral("第%1行：账套%2中机构「%3」的销售商科目刚被他人添加。导入未执行，"
                                                     "没有写入任何记录，请重新预览")
                                          .arg(r.line)
                                          .arg(r.ztbh)
                                          .arg(quoteForMessage(r.jgid))};
                throw;
            }
            d.audit(login, method, subjectKey(r.ztbh, r.jgid), {}, r.code);
            ++added;
        } else if (r.action == Change) {
            d.exec(QStringLiteral("UPDATE kt_subject SET vc_code = ? WHERE l_ztbh = ? AND vc_jgid = ?"),
                   {r.code, r.ztbh, r.jgid});
            d.audit(login, method, subjectKey(r.ztbh, r.jgid), r.oldCode, r.code);
            ++changed;
        } else {
            ++same;
        }
    }
    auto rs = Recordset::create();
    rs->addField(field("L_NEW", FieldType::Integer, 4, false));
    rs->addField(field("L_CHANGE", FieldType::Integer, 4, false));
    rs->addField(field("L_SAME", FieldType::Integer, 4, false));
    rs->appendRow({Variant(added), Variant(changed), Variant(same)});
    return {added + changed, rowset::write(*rs), {}};
}

}  // namespace kt::engine
