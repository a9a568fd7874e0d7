// libktCommon.so: the host's dictionary and database-date services, served
// by the business server through ktbeLib (method "GetDictionary" and
// "GetDatabaseDate", see docs/protocol.md). Exports exactly the two C
// functions below; everything else is hidden.

#include "libraries/ktbeLib/Dllinterface.h"
#include "platform/core/TStrings.h"
#include "platform/data/RowsetXml.h"
#include "shell/HostExports.h"

#include <QDate>
#include <QDateTime>

#include <pugixml.hpp>

#include <sstream>

#define KT_HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

double localNowDays()
{
    const QDateTime now = QDateTime::currentDateTime();
    return double(QDate(1899, 12, 30).daysTo(now.date())) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace

// Fills values (keys) and items (display texts) with the dictionary `name`
// as the server holds it for the connected user. Answers the number of
// entries; on any failure (no connection, unknown dictionary) 0 with both
// lists left as they were.
KT_HOST_EXPORT int FillDictionaryToItems(const char *name, kt::TStrings *values, kt::TStrings *items)
{
    if (!name || !values || !items)
        return 0;
    pugi::xml_document doc;
    doc.append_child("param").append_attribute("Name").set_value(name);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    kt::Variant result;
    QString error;
    if (BussinessMethod(QStringLiteral("GetDictionary"), QString::fromStdString(out.str()), result, error) < 0)
        return 0;
    const kt::rowset::ReadResult rr = kt::rowset::read(result.toString().toUtf8());
    if (!rr.ok() || !rr.recordset || rr.recordset->fieldCount() < 2)
        return 0;
    kt::Recordset &rs = *rr.recordset;
    QStringList keys, texts;
    keys.reserve(rs.recordCount());
    texts.reserve(rs.recordCount());
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) {
        keys << rs.value(0).toString();
        texts << rs.value(1).toString();
    }
    values->Assign(keys);
    items->Assign(texts);
    return int(keys.size());
}

// The server's date and time, days since 1899-12-30; the local clock when
// the server cannot be asked.
KT_HOST_EXPORT double GetDatabaseDate()
{
    kt::Variant result;
    QString error;
    if (BussinessMethod(QStringLiteral("GetDatabaseDate"), QString(), result, error) < 0)
        return localNowDays();
    const kt::rowset::ReadResult rr = kt::rowset::read(result.toString().toUtf8());
    if (!rr.ok() || !rr.recordset || rr.recordset->recordCount() < 1)
        return localNowDays();
    kt::Recordset &rs = *rr.recordset;
    rs.moveFirst();
    const int f = rs.fieldIndex(QStringLiteral("F_DAYS"));
    return f >= 0 ? rs.value(f).toDouble() : rs.value(0).dateTimeDays();
}

// The exports must keep the types the module calls them with.
static_assert(std::is_same_v<decltype(&FillDictionaryToItems), TFillDictionaryToItems>);
static_assert(std::is_same_v<decltype(&GetDatabaseDate), TGetDatabaseDate>);
