#pragma once
// ColumnLayout: the user's arrangement of a list's columns as a value (the
// view the list frame keeps on the server under its ViewName): the columns
// by field name in order, each with its width and visibility, the number of
// frozen columns and the sort. It reads and writes the layout's text and
// works out, for the columns a list has now, the plan that arranges them;
// the frame applies the plan to its grid. No widget, no grid.
//
// The text is JSON:
//   {"version":1,"columns":[{"field":"L_ZTBH","width":200,"visible":true},...],
//    "frozen":1,"sort":{"field":"VC_JGID","desc":true}}
// Columns are named by field (compared without case), never by place, so a
// layout written by an older version of a list applies to the columns that
// still exist; columns it does not name stay in front when they lead the
// list (the check-box and serial-number columns), else follow the named
// ones.
//
// Costs: reading and writing are linear in the text; a plan is O(n * m) for
// n present and m named columns (a list has tens of columns, so the plain
// search of the grid's own lookup is kept, which is what makes the plan
// name the same column the grid's lookup would).
//
// Not supported: layouts of another version, per-column sort orders, more
// than one sorted column.

#include "ktlistframe_export.h"

#include <QList>
#include <QString>

#include <optional>

namespace kt {

class KTLISTFRAME_EXPORT ColumnLayout {
public:
    struct Column {
        QString field;
        int width = -1;               // -1: the text gives none (or no number)
        std::optional<bool> visible;  // none: the text does not say
    };
    struct Sort {
        QString field;
        bool descending = false;
    };

    QList<Column> columns;       // in the saved order; entries without a field kept, they count for frozen
    std::optional<int> frozen;   // none: the text does not say
    std::optional<Sort> sort;

    // The widest column a layout may set; wider widths are ignored.
    static constexpr int kMaxWidth = 4000;

    // Null for a text that is no layout (not JSON, no "columns" array).
    static std::optional<ColumnLayout> fromJson(const QString &text);
    // Compact JSON; "frozen" and "sort" only when set.
    QString toJson() const;

    // A column of the list as it is now, in the grid's order.
    struct Present {
        QString field;
        bool visible = true;
    };
    // What arranges the present columns. Steps run in order: move the
    // column at from to to (indexes of the order as the previous steps left
    // it; a move onto itself is a step too), then give it width (when > 0)
    // and visibility (when set).
    struct Plan {
        struct Step {
            int from = 0, to = 0;
            int width = -1;
            std::optional<bool> visible;
        };
        QList<Step> steps;
        bool showFirst = false;        // no column would be visible: show the first
        std::optional<int> frozen;     // the frozen count to set, when the layout names one
        int sortColumn = -1;           // index after the steps of the sorted column, -1: none
        bool sortDescending = false;
        QString sort;                  // the data set's sort ("FIELD ASC"), empty for none
    };
    Plan plan(const QList<Present> &present) const;
};

}  // namespace kt
