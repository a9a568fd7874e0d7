// libFuzzer target for the rowset XML reader: any input must give either a
// recordset or an error, never a crash, a hang or a sanitizer report. A
// recordset that was read must also survive writing and reading again with
// every field's type and every value the same, and reading in place must
// answer as reading a copy does.

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool sameValue(const kt::Variant &a, const kt::Variant &b)
{
    if (a.kind() == kt::Variant::Kind::Double && b.kind() == kt::Variant::Kind::Double && std::isnan(a.toDouble())
        && std::isnan(b.toDouble()))
        return true;
    return a.kind() == b.kind() && a == b;
}

[[noreturn]] void differs(const char *what, int row, int field, const kt::Variant &a, const kt::Variant &b)
{
    std::fprintf(stderr, "%s: row %d field %d: %s came back as %s\n", what, row, field, a.toString().toUtf8().constData(),
                 b.toString().toUtf8().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kt::rowset::ReadResult r =
        kt::rowset::read(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    QByteArray owned(reinterpret_cast<const char *>(data), qsizetype(size));
    const kt::rowset::ReadResult inPlace = kt::rowset::readInPlace(owned);
    if (inPlace.error != r.error || inPlace.offset != r.offset || bool(inPlace.recordset) != bool(r.recordset)
        || (r.recordset && inPlace.recordset->recordCount() != r.recordset->recordCount()))
        std::abort();
    if (!r.recordset)
        return 0;
    const kt::Recordset &a = *r.recordset;
    QString refused;
    const QByteArray again = kt::rowset::write(a, &refused);
    if (!refused.isEmpty())
        return 0;  // a value no XML holds (U+FFFE, U+FFFF): refused, not written
    const kt::rowset::ReadResult r2 = kt::rowset::read(again);
    if (!r2.ok() || !r2.recordset || r2.recordset->recordCount() != a.recordCount()
        || r2.recordset->fieldCount() != a.fieldCount()) {
        std::fprintf(stderr, "written back, not read: %s\n", r2.error.toUtf8().constData());
        std::abort();
    }
    const kt::Recordset &b = *r2.recordset;
    for (int i = 0; i < a.fieldCount(); ++i)
        if (a.field(i).type != b.field(i).type || a.field(i).name != b.field(i).name)
            std::abort();
    for (int p = 1; p <= a.recordCount(); ++p)
        for (int i = 0; i < a.fieldCount(); ++i) {
            const kt::Variant x = a.valueAt(p, i), y = b.valueAt(p, i);
            if (!sameValue(x, y))
                differs("round trip", p, i, x, y);
        }
    return 0;
}
