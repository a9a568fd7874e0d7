#include "libraries/ktbeLib/KtbeUtils.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/data/RowsetXml.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <limits>

namespace kt {

namespace {

RecordsetPtr settle(const rowset::ReadResult &r, qsizetype inputSize, QString *error)
{
#ifdef __GLIBC__
    // Parsing a large result leaves many small freed blocks with the
    // allocator; give them back, or a loaded list keeps three to four times
    // its own size resident (410 MB instead of 124 MB at 1,000,000 rows).
    if (inputSize > (16 << 20))
        malloc_trim(0);
#else
    Q_UNUSED(inputSize);
#endif
    if (error)
        *error = r.error;
    return r.ok() ? r.recordset : RecordsetPtr();
}

}  // namespace

RecordsetPtr XmlToRecordSet(QByteArrayView xml, QString *error)
{
    const rowset::ReadResult r = rowset::read(xml);
    return settle(r, xml.size(), error);
}

RecordsetPtr XmlToRecordSet(QByteArray &&xml, QString *error)
{
    QByteArray owned = std::move(xml);
    const qsizetype size = owned.size();
    const rowset::ReadResult r = rowset::readInPlace(owned);
    owned = QByteArray();  // spent by the parse; gone before the heap is trimmed
    return settle(r, size, error);
}

bool XmlToRecordSet(QByteArrayView xml, RecordsetPtr &recordset, QString *error)
{
    recordset = XmlToRecordSet(xml, error);
    return bool(recordset);
}

RecordsetPtr XmlToRecordSet(const QString &xml, QString *error)
{
    // The UTF-8 copy is ours alone: parsed where it lies.
    return XmlToRecordSet(xml.toUtf8(), error);
}

RecordsetPtr XmlToRecordSet(QString &&xml, QString *error)
{
    QString owned = std::move(xml);
    QByteArray utf8 = owned.toUtf8();
    owned = QString();
    return XmlToRecordSet(std::move(utf8), error);
}

namespace {

double daysOf(const QDateTime &dt)
{
    static const QDate epoch(1899, 12, 30);
    const double days = double(epoch.daysTo(dt.date()));
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction counts away from zero, as the date
    // encoding of the system has it (-1.25 is 29 Dec 1899, 06:00).
    return days < 0 ? days - frac : days + frac;
}

}  // namespace

Variant GetVarValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return Variant::null();
    switch (v.typeId()) {
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt: return Variant(qint64(v.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u <= qulonglong(std::numeric_limits<qint64>::max()))
            return Variant(qint64(u));
        return Variant(v.toDouble());
    }
    case QMetaType::Float:
    case QMetaType::Double: return Variant(v.toDouble());
    case QMetaType::QString: return Variant(v.toString());
    case QMetaType::QByteArray: return Variant(QString::fromUtf8(v.toByteArray()));
    case QMetaType::QDate: return Variant::fromDateTime(daysOf(QDateTime(v.toDate(), QTime(0, 0))));
    case QMetaType::QDateTime: return Variant::fromDateTime(daysOf(v.toDateTime()));
    case QMetaType::QVariantList: {
        QList<Variant> elements;
        for (const QVariant &e : v.toList())
            elements.append(GetVarValue(e));
        return Variant(elements);
    }
    case QMetaType::QStringList: {
        QList<Variant> elements;
        for (const QString &e : v.toStringList())
            elements.append(Variant(e));
        return Variant(elements);
    }
    default: break;
    }
    if (v.canConvert<Variant>())
        return v.value<Variant>();
    return Variant(v.toString());
}

}  // namespace kt
