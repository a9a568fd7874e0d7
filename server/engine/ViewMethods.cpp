// "UserListView": the caller's own layout of one list (column order,
// widths, visibility, sort, frozen columns), stored on the server so that
// it follows the user from machine to machine. The layout is the client's
// text; the server keeps it as it came and never reads it.
//
// Any logged-in user, for their own views only: the user is the caller,
// never a parameter. A view is a preference, not business data, so saving
// one writes no audit row (it would log every column drag).

#include "server/engine/MethodSupport.h"
#include "server/engine/ParamDoc.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QDateTime>

namespace kt::engine {

namespace {

constexpr int kMaxViewName = 64;
constexpr int kMaxLayout = 16000;

QList<FieldInfo> viewFields() { return {support::textField("VC_VIEW", kMaxViewName), support::textField("VC_LAYOUT", kMaxLayout)}; }

}  // namespace

// ViewName: the list (at most 64 characters). Layout, when given: stores it
// (an empty text removes the saved view, so the list's own layout holds
// again); answers the stored row. Without Layout: the saved view, or no row.
CallResult userListView(Engine::Private &d, const QString &, UserId user, const ParamDoc &p)
{
    const QString name = support::requiredText(p, "ViewName", QStringLiteral("视图名称"));
    if (name.trimmed().isEmpty() || name.size() > kMaxViewName)
        throw MethodError{err::BadParameter,
                          QStringLiteral("视图名称不能为空，也不能超过%1个字符").arg(kMaxViewName)};
    const std::optional<QString> layout = p.attr("Layout");
    if (!layout)
        return support::selectRows(d,
                                   QStringLiteral("SELECT vc_view, vc_layout FROM kt_user_view "
                                                  "WHERE l_user = ? AND vc_view = ?"),
                                   {user, name}, viewFields());
    if (layout->size() > kMaxLayout)
        throw MethodError{err::BadParameter, QStringLiteral("列布局不能超过%1个字符").arg(kMaxLayout)};
    auto rs = Recordset::create();
    for (const FieldInfo &f : viewFields())
        rs->addField(f);
    if (layout->isEmpty()) {
        d.exec(QStringLiteral("DELETE FROM kt_user_view WHERE l_user = ? AND vc_view = ?"), {user, name});
        return {1, rowset::write(*rs), {}};
    }
    d.exec(QStringLiteral("INSERT INTO kt_user_view (l_user, vc_view, vc_layout, d_saved) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (l_user, vc_view) DO UPDATE SET vc_layout = excluded.vc_layout, "
                          "d_saved = excluded.d_saved"),
           {user, name, *layout, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    rs->appendRow({Variant(name), Variant(*layout)});
    return {1, rowset::write(*rs), {}};
}

}  // namespace kt::engine
