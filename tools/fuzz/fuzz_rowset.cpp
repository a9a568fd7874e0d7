// libFuzzer target for the rowset XML reader: any input must give either a
// recordset or an error, never a crash, a hang or a sanitizer report. A
// recordset that was read must also survive writing and reading again, and
// reading in place must answer as reading a copy does.

#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kt::rowset::ReadResult r =
        kt::rowset::read(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    QByteArray owned(reinterpret_cast<const char *>(data), qsizetype(size));
    const kt::rowset::ReadResult inPlace = kt::rowset::readInPlace(owned);
    if (inPlace.error != r.error || inPlace.offset != r.offset || bool(inPlace.recordset) != bool(r.recordset)
        || (r.recordset && inPlace.recordset->recordCount() != r.recordset->recordCount()))
        std::abort();
    if (r.recordset) {
        const QByteArray again = kt::rowset::write(*r.recordset);
        const kt::rowset::ReadResult r2 = kt::rowset::read(again);
        if (!r2.ok() || !r2.recordset || r2.recordset->recordCount() != r.recordset->recordCount())
            std::abort();
    }
    return 0;
}
