#pragma once
// The two entry points of the distributor-subject module (libktXSSKM.so), as
// a host calls them after loading the library by file name. Both are C
// functions exported by name; everything else of the module is hidden.
//
//   Show_XSSKM(text, number, result)
//       Creates the container window TFrmXSSKM, not yet shown. text and
//       number are not used. A non-null result receives 0 before the window
//       is created. The host shows the window (it builds its tree and list
//       when shown), may send it window messages (TKtWindowMessage, see
//       shell/ktModuleForm.h) and query it for IModuleForm, and frees it; at the
//       latest it goes when the application quits.
//   SHOW_XSSKM_List(parent, ywlb, getParams, data)
//       Creates a distributor-subject list frame filling parent and owned by
//       it. ywlb is kept and not used; getParams is called with data before
//       every load, new entry and export and returns false to skip it.
//
// A failed library start (the shared display block could neither be opened
// nor created) is not hidden: both exports then answer no window, and the
// application object's property "ktModuleError" (QString, see
// ModuleErrorProperty) holds one sentence for the user saying why. The
// property is also set when creating the window fails, and is cleared by
// every export that answers a window.
//
// Host and module share one Qt: the exports hand widgets and strings across
// as plain pointers and references.

#include <QString>
#include <QtGlobal>

class QWidget;

namespace kt {
class TBaseListFrame;
inline constexpr const char *ModuleErrorProperty = "ktModuleError";
}  // namespace kt

extern "C" {
// The parameter function of a list page: fills Params (passed empty) with
// an XML document whose root element carries the request parameters as
// attributes and returns true, or returns false to skip the request.
typedef bool (*TGetParamsFunc)(void *data, QString &Params);
// The shape of a page's show function (SHOW_XSSKM_List's).
typedef kt::TBaseListFrame *(*TShowListFunc)(QWidget *parent, qint32 ywlb, TGetParamsFunc getParams, void *data);
typedef QWidget *(*TShowXsskmFunc)(const char16_t *text, qint32 number, qint32 *result);

__attribute__((visibility("default"))) QWidget *Show_XSSKM(const char16_t *text, qint32 number, qint32 *result);
__attribute__((visibility("default"))) kt::TBaseListFrame *SHOW_XSSKM_List(QWidget *parent, qint32 ywlb,
                                                                         TGetParamsFunc getParams, void *data);
}
