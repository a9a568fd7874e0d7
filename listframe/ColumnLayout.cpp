/*
 * Turns a list's column layout to and from JSON text and works out how to bring the present
 * columns into it. Parsing is lenient: only text without a "columns" array is refused, and odd
 * entries are kept for the planning to skip. Planning touches no grid; it simulates the moves on
 * an index array and returns them as steps, with the frozen count and the sort, for the caller to
 * carry out.
 */
#include "listframe/ColumnLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <numeric>
#include <vector>

namespace kt {

namespace {

const QString kVersion = QStringLiteral("version");
const QString kColumns = QStringLiteral("columns");
const QString kField = QStringLiteral("field");
const QString kWidth = QStringLiteral("width");
const QString kVisible = QStringLiteral("visible");
const QString kFrozen = QStringLiteral("frozen");
const QString kSort = QStringLiteral("sort");
const QString kDesc = QStringLiteral("desc");

bool sameField(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

std::optional<ColumnLayout> ColumnLayout::fromJson(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(kColumns).isArray())
        return std::nullopt;
    const QJsonObject o = doc.object();
    ColumnLayout layout;
    const QJsonArray saved = o.value(kColumns).toArray();
    layout.columns.reserve(saved.size());
    // An entry that is no object still takes its place with an empty field name, so the positions
    // that the frozen count refers to do not shift.
    for (const QJsonValue &v : saved) {
        const QJsonObject entry = v.toObject();
        Column c;
        c.field = entry.value(kField).toString();
        // A missing or non-integer width becomes -1, which plan() does not pass on.
        c.width = entry.value(kWidth).toInt(-1);
        if (entry.contains(kVisible))
            c.visible = entry.value(kVisible).toBool(true);
        layout.columns.append(std::move(c));
    }
    // Absent and 0 differ: without the key plan() leaves its frozen count unset, while 0 asks for
    // no frozen columns.
    if (o.contains(kFrozen))
        layout.frozen = o.value(kFrozen).toInt(0);
    if (o.value(kSort).isObject()) {
        const QJsonObject sort = o.value(kSort).toObject();
        layout.sort = Sort{sort.value(kField).toString(), sort.value(kDesc).toBool(false)};
    }
    return layout;
}

QString ColumnLayout::toJson() const
{
    QJsonArray cols;
    for (const Column &c : columns) {
        QJsonObject entry{{kField, c.field}, {kWidth, c.width}};
        // Written only when known, so that reading the text back leaves visibility unset and the
        // column keeps the state it has.
        if (c.visible)
            entry.insert(kVisible, *c.visible);
        cols.append(entry);
    }
    QJsonObject o{{kVersion, 1}, {kColumns, cols}};
    if (frozen)
        o.insert(kFrozen, *frozen);
    if (sort)
        o.insert(kSort, QJsonObject{{kField, sort->field}, {kDesc, sort->descending}});
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Each step's from and to hold only after the steps before it, so they must be applied in order.
// Example: present _Select, A, B, C and saved C, A with one frozen give the steps 3 to 1 and 2 to
// 2, the order _Select, C, A, B, and two frozen columns, as the leading _Select counts too.
ColumnLayout::Plan ColumnLayout::plan(const QList<Present> &present) const
{
    Plan plan;
    // The present columns as the steps leave them: order[i] is the original
    // index of the column now at i.
    std::vector<int> order(size_t(present.size()));
    std::iota(order.begin(), order.end(), 0);
    // Indexed by original column, not by position, so the moves below leave it valid.
    std::vector<char> visible(size_t(present.size()));
    for (qsizetype i = 0; i < present.size(); ++i)
        visible[size_t(i)] = present.at(i).visible;
    const int n = int(order.size());
    auto fieldAt = [&](int i) -> const QString & { return present.at(order[size_t(i)]).field; };
    // The grid's lookup: the first column of the present order with the name.
    auto find = [&](const QString &field) {
        for (int i = 0; i < n; ++i)
            if (sameField(fieldAt(i), field))
                return i;
        return -1;
    };

    QSet<QString> named;
    for (const Column &c : columns)
        named.insert(c.field.toUpper());
    int lead = 0;
    while (lead < n && !named.contains(fieldAt(lead).toUpper()))
        ++lead;
    if (lead == n)
        lead = 0;  // none of its columns exists: the layout places nothing
    const int frozenSaved = frozen.value_or(0);
    int place = lead, frozenCount = 0;
    std::vector<char> placed(size_t(n), 0);
    for (qsizetype k = 0; k < columns.size(); ++k) {
        const Column &entry = columns.at(k);
        const int at = entry.field.isEmpty() ? -1 : find(entry.field);
        if (at < 0 || placed[size_t(order[size_t(at)])] || at < lead)
            continue;  // gone since the layout was saved, or named twice
        const int id = order[size_t(at)];
        placed[size_t(id)] = 1;
        // Unplaced columns sit at place or beyond, so the erase never shifts the insertion point.
        order.erase(order.begin() + at);
        order.insert(order.begin() + place, id);
        Plan::Step step;
        step.from = at;
        step.to = place;
        if (entry.width > 0 && entry.width <= kMaxWidth)
            step.width = entry.width;
        step.visible = entry.visible;
        if (entry.visible)
            visible[size_t(id)] = *entry.visible;
        plan.steps.append(step);
        // k counts saved entries, skipped ones included: with two frozen and the first of them
        // gone, one remains frozen.
        if (k < frozenSaved)
            ++frozenCount;
        ++place;
    }
    // A layout never leaves the list without a column to see.
    bool anyVisible = false;
    for (int i = 0; i < n && !anyVisible; ++i)
        anyVisible = visible[size_t(i)];
    plan.showFirst = !anyVisible && n > 0;
    if (frozen)
        plan.frozen = frozenCount > 0 ? frozenCount + lead : 0;

    const QString sortField = sort ? sort->field : QString();
    // Searched after the moves, so the index is the column's final position.
    plan.sortColumn = sortField.isEmpty() ? -1 : find(sortField);
    plan.sortDescending = sort && sort->descending;
    if (plan.sortColumn >= 0)
        plan.sort = fieldAt(plan.sortColumn) + (plan.sortDescending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    return plan;
}

}  // namespace kt
