#include "libraries/ktbeLib/Dllinterface.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/data/RowsetXml.h"

#include <QGuiApplication>
#include <QWidget>

#include <pugixml.hpp>

#include <sstream>
#include <utility>

namespace {

// Lets pugixml write the attribute so that quotes, ampersands and angle brackets in value are
// escaped: a form named A&B still gives well-formed XML.
QByteArray paramDocument(const char *attr, const QString &value)
{
    pugi::xml_document doc;
    doc.append_child("param").append_attribute(attr).set_value(value.toUtf8().constData());
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return QByteArray::fromStdString(out.str());
}

}  // namespace

int BussinessMethod(const QString &method, const QString &paramXml, kt::Variant &result, QString &errorText)
{
    const kt::be::CallResult r = ktbeCall(method, paramXml.toUtf8());
    // Both outputs are assigned on either path, so variables reused by a caller never keep a
    // result or text from an earlier call.
    if (r.code >= 0) {
        result = kt::Variant(QString::fromUtf8(r.xml));
        errorText.clear();
    } else {
        result = kt::Variant();
        errorText = r.error;
    }
    return r.code;
}

int BussinessWrite(const QString &method, const QString &paramXml, const QString &caption, kt::Variant &result,
                   QString &errorText, QByteArray *actionKey)
{
    const QByteArray document = paramXml.toUtf8();
    const QByteArray key = actionKey && !actionKey->isEmpty() ? *actionKey : kt::be::newIdempotencyKey();
    if (actionKey)
        actionKey->clear();
    for (;;) {
        const kt::be::CallResult r = ktbeCall(method, document, key);
        if (r.code >= 0) {
            result = kt::Variant(QString::fromUtf8(r.xml));
            errorText.clear();
            return r.code;
        }
        result = kt::Variant();
        errorText = r.error;
        if (!r.outcomeUnknown)
            return r.code;
        if (actionKey)
            *actionKey = key;
        // The question is the user's to answer: no busy cursor of the
        // caller's over it.
        const bool busy = QGuiApplication::overrideCursor() != nullptr;
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        const int answer = kt::ktMsgBox(r.error + QStringLiteral("\n\n点「重试」再次发送本次操作：服务器若已执行过，不会重复执行，"
                                                              "只回答当时的结果。"),
                                    caption, kt::MB_ICONWARNING | kt::MB_RETRYCANCEL | kt::MB_DEFBUTTON2);
        if (busy)
            QGuiApplication::restoreOverrideCursor();
        if (answer != kt::IDRETRY) {
            errorText.clear();
            return r.code;
        }
    }
}

int BussinessMethod(const QString &method, const QString &paramXml, QByteArray &resultXmlUtf8, QString &errorText)
{
    // Not const, unlike in the other overloads: a const r would turn the move below into a copy of
    // the whole result.
    kt::be::CallResult r = ktbeCall(method, paramXml.toUtf8());
    if (r.code >= 0) {
        resultXmlUtf8 = std::move(r.xml);
        errorText.clear();
    } else {
        resultXmlUtf8 = QByteArray();
        errorText = r.error;
    }
    return r.code;
}

std::unique_ptr<kt::be::CallStream> BussinessStream(const QString &method, const QString &paramXml, int rowsPerPiece,
                                                    int &code, QString &errorText)
{
    kt::be::CallResult refusal;
    auto s = ktbeOpenStream(method, paramXml.toUtf8(), rowsPerPiece, &refusal);
    code = s ? 0 : refusal.code;
    errorText = s ? QString() : refusal.error;
    return s;
}

int BussinessMethod(const QByteArray &method, const QByteArray &paramXml, kt::Variant &result, QByteArray &errorText)
{
    // The document goes on as given: bytes that are not UTF-8 are refused
    // by the server with a text, not silently replaced.
    const kt::be::CallResult r = ktbeCall(QString::fromUtf8(method), paramXml);
    if (r.code >= 0) {
        result = kt::Variant(QString::fromUtf8(r.xml));
        errorText.clear();
    } else {
        result = kt::Variant();
        errorText = r.error.toUtf8();
    }
    return r.code;
}

QString ktbeFormName(const QWidget *form)
{
    // A null form gives an empty name, for which GetFormGrantFunc answers 0 without asking the
    // server.
    if (!form)
        return {};
    const QWidget *w = form->window();
    if (!w->objectName().isEmpty())
        return w->objectName();
    QString name = QString::fromLatin1(w->metaObject()->className());
    // Qt reports the class with its namespace: kt::TFrmXSSKM is cut to TFrmXSSKM here and to
    // FrmXSSKM below.
    const int ns = name.lastIndexOf(QLatin1String("::"));
    if (ns >= 0)
        name = name.mid(ns + 2);
    // The T goes only before a capital, so a class named Table keeps its name.
    if (name.size() > 1 && name.startsWith(QLatin1Char('T')) && name.at(1).isUpper())
        name = name.mid(1);
    return name;
}

int GetFormGrantFunc(const QString &formName)
{
    if (formName.isEmpty())
        return 0;
    const kt::be::CallResult r = ktbeCall(QStringLiteral("GetFormGrant"), paramDocument("FormName", formName));
    // The code itself carries the rights bits. The sign is tested before masking because -1 & 3
    // would be 3, turning a failure into full rights.
    return r.code > 0 ? (r.code & 3) : 0;
}

int GetFormGrantFunc(QWidget *form) { return GetFormGrantFunc(ktbeFormName(form)); }

int ktbeBookGrants(const QString &bookType, QList<KtBookGrant> *books, QString *errorText)
{
    // books must not be null, while errorText may be. Clearing first means every failure leaves an
    // empty list.
    books->clear();
    const kt::be::CallResult r = ktbeCall(QStringLiteral("GetBookGrantList"), paramDocument("BookType", bookType));
    if (r.code < 0) {
        if (errorText)
            *errorText = r.error;
        return r.code;
    }
    const kt::rowset::ReadResult rr = kt::rowset::read(r.xml);
    if (!rr.ok() || !rr.recordset) {
        if (errorText)
            *errorText = QStringLiteral("服务器返回的账套列表无法识别：%1").arg(rr.error);
        return kt::be::err::BrokenAnswer;
    }
    kt::Recordset &rs = *rr.recordset;
    // Columns are found by name, so their order in the answer does not matter; one missing column
    // refuses the whole list.
    const int fz = rs.fieldIndex(QStringLiteral("L_ZTBH")), fn = rs.fieldIndex(QStringLiteral("VC_NAME")),
              fk = rs.fieldIndex(QStringLiteral("L_KIND")), fg = rs.fieldIndex(QStringLiteral("L_GRANT"));
    if (fz < 0 || fn < 0 || fk < 0 || fg < 0) {
        if (errorText)
            *errorText = QStringLiteral("服务器返回的账套列表缺少字段");
        return kt::be::err::BrokenAnswer;
    }
    for (rs.moveFirst(); !rs.eof(); rs.moveNext())
        books->append({rs.value(fz).toInt(), rs.value(fn).toString(), int(rs.value(fk).toInt()), int(rs.value(fg).toInt())});
    // 0 is a valid answer: the user may see no account set of this type.
    return int(books->size());
}
