#pragma once
// KtListView: the user's saved layouts of lists, kept on the server by the
// business method "UserListView" (one text per user and list name), so that
// a list looks the same on every machine the user works on.
//
// The layout text is the list's own affair; these routines only carry it.
// Both answer false with the server's (or the transport's) text when the
// call fails; nothing is shown to the user here.

#include "ktbeLib_export.h"

#include <QString>

namespace kt {

// The layout saved under viewName; *layout is empty when none is saved.
KTBELIB_EXPORT bool LoadUserListView(const QString &viewName, QString *layout, QString *error = nullptr);
// Saves the layout under viewName; an empty layout removes the saved one.
KTBELIB_EXPORT bool SaveUserListView(const QString &viewName, const QString &layout, QString *error = nullptr);

}  // namespace kt
