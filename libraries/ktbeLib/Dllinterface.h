#pragma once
// The business client's calls as the module and the host use them:
// BussinessMethod runs a named business method on the current connection
// (KtbeClient.h) and GetFormGrantFunc asks the server for the user's rights
// on a module form. Both are synchronous and never throw: every failure
// (no connection, server unreachable, timeout, broken answer, refusal) is a
// result below 0 with a Chinese text for the user.
//
// Server-side methods and their documents: docs/protocol.md.

#include "ktbeLib_export.h"
#include "libraries/ktbeLib/Transport.h"
#include "platform/core/Variant.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QWidget;

// UTF-16 overload. result: the result XML text (a String Variant) when the
// answer is >= 0, Empty otherwise. errorText: the text for the user when
// the answer is < 0, empty otherwise.
KTBELIB_EXPORT int BussinessMethod(const QString &method, const QString &paramXml, kt::Variant &result,
                                   QString &errorText);
// 8-bit overload: method, document, result text and error text in UTF-8.
// result holds the result XML as a String Variant, as the UTF-16 overload.
KTBELIB_EXPORT int BussinessMethod(const QByteArray &method, const QByteArray &paramXml, kt::Variant &result,
                                   QByteArray &errorText);
// UTF-16 call with the result XML kept in the UTF-8 the server sent (empty
// when the answer is < 0), for a caller that hands it straight to
// XmlToRecordSet: a long list is never widened to UTF-16, so its text is
// held once, not twice, beside the parser's tree. Codes and error text as
// the UTF-16 overload.
KTBELIB_EXPORT int BussinessMethod(const QString &method, const QString &paramXml, QByteArray &resultXmlUtf8,
                                   QString &errorText);

// The call of a list with its answer in pieces of about rowsPerPiece rows
// (ktbeOpenStream), for a list shown while its rows arrive. A refusal or a
// failure before any row answers a null stream with the code and the text
// BussinessMethod would answer; a failure in mid-stream is the stream's
// result(), in the same words.
KTBELIB_EXPORT std::unique_ptr<kt::be::CallStream> BussinessStream(const QString &method, const QString &paramXml,
                                                                    int rowsPerPiece, int &code, QString &errorText);

// A write as one user action of a dialog or a list: sent with a key of its
// own (kt::be::newIdempotencyKey). When its outcome stays unknown (the
// connection broke after the request went out, and the transport's resend
// failed too; or the wait was given up), it says so under `caption` and
// offers "重试" (default "取消"), which sends the same document with the same
// key: a server that applied it already answers with what it did, and the
// write is not applied twice. On 取消 it answers the failure's code with
// errorText empty: the user has been told. Any other failure is answered
// as BussinessMethod does, for the caller to show.
//
// actionKey (optional) lets the caller send the same action later, as when
// the user presses OK again with the same input after 取消: a non-empty key
// is used instead of a new one; on return it holds the key when the outcome
// is still unknown, and is empty otherwise (done or refused: a later send
// is a new action).
KTBELIB_EXPORT int BussinessWrite(const QString &method, const QString &paramXml, const QString &caption,
                                  kt::Variant &result, QString &errorText, QByteArray *actionKey = nullptr);

// The user's rights on a module form: bit 1 edit, bit 2 delete; 0 when the
// user has none or the server cannot be asked. A form is named by the
// objectName of its top-level window, or its class name without a leading
// "T" when the objectName is empty (the container TFrmXSSKM: "FrmXSSKM").
KTBELIB_EXPORT int GetFormGrantFunc(QWidget *form);
KTBELIB_EXPORT int GetFormGrantFunc(const QString &formName);
KTBELIB_EXPORT QString ktbeFormName(const QWidget *form);

// One account set the current user may see, with their rights bits.
struct KtBookGrant {
    qint64 ztbh = 0;
    QString name;
    int kind = 1;    // 1 managed, 2 side-pocket
    int rights = 0;  // bit 1 edit/new, bit 2 delete
};
// The account sets of a book type ("管理账套+侧袋账套", "管理账套",
// "基金账套", "用户账套") that the current user may see, ordered by number,
// through the method "GetBookGrantList". Answers the result code (< 0 on
// failure, with *errorText set).
KTBELIB_EXPORT int ktbeBookGrants(const QString &bookType, QList<KtBookGrant> *books, QString *errorText);
