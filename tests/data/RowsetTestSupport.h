#pragma once
// Checks shared by the rowset reader's tests.

#include "platform/data/RowsetXml.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace kt::test {

// A document the reader must refuse: not ok, no rows handed out, a message
// holding `error`, and an offset inside the document. The answer is given
// back for checks of where exactly the offset points.
inline kt::rowset::ReadResult expectRejected(const QByteArray &xml, const char *error, const char *what)
{
    kt::rowset::ReadResult r = kt::rowset::read(xml);
    EXPECT_FALSE(r.ok()) << what;
    EXPECT_FALSE(r.recordset) << what;
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(error))) << what << ": " << r.error.toStdString();
    EXPECT_GE(r.offset, 0) << what;
    EXPECT_LE(r.offset, xml.size()) << what;
    return r;
}

}  // namespace kt::test
