#pragma once
// Variant: the dynamically typed value that records, NodeIDs, parameters and
// controls exchange.
//
// Kinds: Empty (never assigned) and Null (a database NULL) are different
// values; Boolean; Integer (64-bit); Double; Currency (fixed point, four
// decimals, stored as an integer count of 1/10000); Decimal (exact decimal
// kept as its canonical text, the BCD kind of the database); String;
// DateTime (days since 1899-12-30, time of day as the fraction); Array
// (indexed from 0, shared copy-on-write).
//
// Equality is what NodeIDs need: numbers of any numeric kind compare by
// value (Integer 1 == Double 1.0 == Currency 1), text compares
// case-sensitively, arrays compare element by element, Empty equals only
// Empty and Null only Null. qHash() is consistent with operator==.
//
// Not supported: arithmetic, OLE interfaces, by-reference variants, arrays
// with a lower bound other than 0.

#include "ktdata_export.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <memory>
#include <variant>

namespace kt {

class KTDATA_EXPORT Variant {
public:
    enum class Kind : quint8 { Empty, Null, Boolean, Integer, Double, Currency, Decimal, String, DateTime, Array };

    Variant() = default;  // Empty
    Variant(bool v) : m_v(v) {}
    Variant(int v) : m_v(qint64(v)) {}
    Variant(qint64 v) : m_v(v) {}
    Variant(double v) : m_v(v) {}
    Variant(const QString &v) : m_v(v) {}
    Variant(const char *utf8) : m_v(QString::fromUtf8(utf8)) {}
    Variant(const QList<Variant> &elements);

    static Variant null();
    // Currency from its count of 1/10000 units.
    static Variant fromCurrencyUnits(qint64 units);
    static Variant fromCurrency(double value);
    // Decimal from a decimal text ("-12.3400", ".5", "1e3" is refused).
    // Answers Null when the text is not a plain decimal number.
    static Variant fromDecimalText(const QString &text);
    static Variant fromDateTime(double days);
    static Variant array(const QList<Variant> &elements) { return Variant(elements); }

    Kind kind() const { return Kind(m_v.index()); }
    bool isEmpty() const { return kind() == Kind::Empty; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isArray() const { return kind() == Kind::Array; }
    bool isNumeric() const;  // Integer, Double, Currency, Decimal
    bool isText() const { return kind() == Kind::String; }

    // Conversions. Text that is not a number converts to 0; Empty and Null
    // convert to 0, false and the empty text.
    bool toBool() const;
    qint64 toInt() const;
    double toDouble() const;
    qint64 currencyUnits() const;  // Currency kind: its units; others: round(toDouble()*10000)
    QString toString() const;
    double dateTimeDays() const;  // DateTime kind: its days; others: toDouble()
    // Array elements; a scalar answers an empty list.
    const QList<Variant> &elements() const;
    int count() const { return isArray() ? int(elements().size()) : 0; }
    const Variant &at(int i) const { return elements().at(i); }

    bool operator==(const Variant &o) const;
    bool operator!=(const Variant &o) const { return !(*this == o); }

    // Total order for sorting: Empty and Null first, then numbers and dates
    // by value (exactly among Integer, Currency and Decimal), then text (case-sensitive unless told otherwise), then arrays
    // element by element. Answers <0, 0, >0.
    static int compare(const Variant &a, const Variant &b, Qt::CaseSensitivity cs = Qt::CaseSensitive);

    // The one place where the system's date format lives: "yyyy-MM-dd",
    // with " hh:mm:ss" when the value has a time of day, ".zzz" (or six
    // digits) when it has a fraction of a second; a time alone (the date
    // part is 1899-12-30, day 0) shows as "hh:mm:ss" without the date.
    static QString formatDateTime(double days);
    // Inverse of formatDateTime; also accepts "yyyy-MM-ddThh:mm:ss" as
    // XML and ISO write it. Answers false for anything else.
    static bool parseDateTime(const QString &text, double *days);
    // Splits days into the date (days since 1899-12-30, towards zero) and
    // the time of day in microseconds (before 1899-12-30 the time still
    // counts forward within the day). The time is rounded to whole
    // multiples of unitMicros, and never finer than the double resolves:
    // microseconds up to about 2040, milliseconds beyond.
    static void splitDateTime(double days, qint64 *date, qint64 *micros, qint64 unitMicros = 1);

    // Exact order of two plain decimal texts ("-12.50", ".5", "+007"):
    // <0, 0, >0. Text that is not a plain decimal orders as 0.
    static int compareDecimal(QStringView a, QStringView b);

    const char *kindName() const;

private:
    struct NullTag { bool operator==(const NullTag &) const { return true; } };
    struct Currency { qint64 units; };
    struct Decimal { QString text; };
    struct DateTime { double days; };
    using Array = std::shared_ptr<const QList<Variant>>;
    // Order matches Kind.
    std::variant<std::monostate, NullTag, bool, qint64, double, Currency, Decimal, QString, DateTime, Array> m_v;

    friend KTDATA_EXPORT size_t qHash(const Variant &v, size_t seed) noexcept;
};

KTDATA_EXPORT size_t qHash(const Variant &v, size_t seed = 0) noexcept;

using VariantArray = QList<Variant>;

}  // namespace kt

Q_DECLARE_METATYPE(kt::Variant)
