#pragma once
// What the Excel export's and the print's source files share: the columns
// that are written (the grid's visible columns bound to a field) and how
// long a job runs before its progress window appears, and the system's
// words for a failed write. Not installed, not
// exported.

#include "platform/data/FieldTypes.h"

#include <QList>
#include <QString>
#include <Qt>

namespace kt {

class TColumnEh;
class TDBGridEh;

namespace export_parts {

// One exported column: a visible grid column bound to a field.
struct OutColumn {
    TColumnEh *column = nullptr;
    int field = -1;
    FieldType type = FieldType::Empty;
    int scale = 0;
    bool coded = false;  // shows pick-list texts
    QString title;
    int width = 64;      // pixels
    Qt::Alignment alignment = Qt::AlignLeft;
};

QList<OutColumn> outColumns(TDBGridEh *grid);

// In milliseconds; TRepExportAction::SetProgressDelay sets it.
extern int g_progressDelayMs;

// The system's text for the last failed file operation (errno).
QString lastOsError();

}  // namespace export_parts

}  // namespace kt
