// "UserListView": the caller's own layout of one list (column order,
// widths, visibility, sort, frozen columns), stored on the server so that
// it follows the user from machine to machine. The layout is the client's
// text; the server keeps it as it came and never reads it.
//
// Any logged-in user, for their own views only: the user is the caller,
// never a parameter. A view is a preference, not business data, so saving
// one writes no audit row (it would log every column drag). A user keeps
// at most Engine::maxViewsPerUser() views: a new one beyond them is refused
// (changing or removing a saved one always works).

#include "server/engine/MethodSupport.h"
#include "server/engine/ParamDoc.h"

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QDateTime>

#include <atomic>

namespace kt::engine {

namespace {

constexpr int kMaxViewName = 64;
constexpr int kMaxLayout = 16000;

QList<FieldInfo> viewFields() { return {support::textField("VC_VIEW", kMaxViewName), support::textField("VC_LAYOUT", kMaxLayout)}; }

std::atomic<int> g_maxViews{100};

}  // namespace

void Engine::setMaxViewsPerUser(int n) { g_maxViews = std::max(1, n); }
int Engine::maxViewsPerUser() { return g_maxViews; }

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
    // Counted on the key's own index: at most the cap's rows are read.
    const int cap = Engine::maxViewsPerUser();
    const int others =
        d.scalar(QStringLiteral("SELECT COUNT(*) FROM kt_user_view WHERE l_user = ? AND vc_view <> ?"), {user, name})
            .toInt();
    if (others >= cap
        && !d.scalar(QStringLiteral("SELECT 1 FROM kt_user_view WHERE l_user = ? AND vc_view = ?"), {user, name})
                .isValid())
        throw MethodError{err::BadParameter,
                          QStringLiteral("每个用户最多保存%1个列布局，请先在不再使用的列表中“恢复默认列”").arg(cap)};
    d.exec(QStringLiteral("INSERT INTO kt_user_view (l_user, vc_view, vc_layout, d_saved) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (l_user, vc_view) DO UPDATE SET vc_layout = excluded.vc_layout, "
                          "d_saved = excluded.d_saved"),
           {user, name, *layout, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    rs->appendRow({Variant(name), Variant(*layout)});
    return {1, rowset::write(*rs), {}};
}

}  // namespace kt::engine
