#pragma once
// What the business methods kept in their own source files share with the
// ones in Methods.cpp: reading parameters with the same refusals, the same
// rights check on an account set, and the result fields and row streaming.
// Each of these throws MethodError (the code and the text for the user) or
// SqlFailure, as the methods themselves do; Engine::call turns them into
// the answer.

#include "server/engine/EnginePrivate.h"

#include "platform/data/Recordset.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace kt::engine {

class ParamDoc;

namespace support {

enum class Need { View, Edit, Delete };

// "缺少参数『name』（what）" when the attribute is missing.
QString requiredText(const ParamDoc &p, const char *name, const QString &what);
// A decimal integer: missing, empty and non-numeric are refused.
qint64 requiredInt(const ParamDoc &p, const char *name, const QString &what);
// An institution id or subject code: not empty, at most 32 characters.
QString requiredCode(const ParamDoc &p, const char *name, const QString &what);
// Throws unless the account set exists and the caller has the right
// (-5 "账套…不存在", -3 "您没有账套…的查看权限" and the edit and delete texts).
void requireBook(Engine::Private &d, UserId user, qint64 ztbh, Need need);

FieldInfo intField(const char *name);
FieldInfo textField(const char *name, int size, bool nullable = false);
// Streams the rows of a SELECT into a rowset with the given fields.
CallResult selectRows(Engine::Private &d, const QString &sql, const QVariantList &values,
                      const QList<FieldInfo> &fields);

}  // namespace support

// Methods defined in their own source files, registered in Methods.cpp.
CallResult xsskmHistory(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p);
CallResult userListView(Engine::Private &d, const QString &login, UserId user, const ParamDoc &p);

}  // namespace kt::engine
