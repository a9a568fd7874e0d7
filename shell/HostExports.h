#pragma once
// The exports of the host's service libraries as the module calls them. The
// host's libktCommon.so and libktSkin.so define them with C linkage and
// default visibility; the module finds them by name with GetLibProcAddress
// ("ktCommon.dll", "ktSkin.dll"). This header has no dependency beyond the
// declarations, so the host libraries include it to get the exact types.
//
//   FillDictionaryToItems(name, values, items): replaces both lists; line i
//     of values is the key and line i of items the display text of entry i.
//     name is zero-terminated UTF-8 (the system's 8-bit code page here).
//     Answers the number of entries.
//   GetDatabaseDate(): the database date-time, days since 1899-12-30 with
//     the time of day as the fraction.
//   SkinDialogForm(form, flag): skins a dialog window.

class QWidget;
namespace kt {
class TStrings;
}

extern "C" {
typedef int (*TFillDictionaryToItems)(const char *name, kt::TStrings *values, kt::TStrings *items);
typedef double (*TGetDatabaseDate)();
typedef void (*TSkinDialogForm)(QWidget *form, int flag);
}

namespace kt {
inline constexpr const char *KtCommonDll = "ktCommon.dll";
inline constexpr const char *KtSkinDll = "ktSkin.dll";
inline constexpr const char *FillDictionaryToItemsExport = "FillDictionaryToItems";
inline constexpr const char *GetDatabaseDateExport = "GetDatabaseDate";
inline constexpr const char *SkinDialogFormExport = "SkinDialogForm";
}  // namespace kt
