/*
 * Reads an xlsx workbook as a zip archive (libzip) of XML parts (pugixml). open() collects the
 * sheet names, part paths, shared strings and cell styles in Private; readSheet() then parses one
 * sheet and resolves its cells against those tables, so it needs a successful open() first.
 * rowTexts() later turns the typed cells of a row into display texts. Rows and columns are
 * zero-based in memory and one-based in the file.
 */
#include "libraries/ktbeLib/KtXlsxReader.h"

#include <QFile>
#include <QHash>

#include <pugixml.hpp>
#include <zip.h>

#include <cmath>

namespace kt {

namespace {

constexpr quint64 kMaxPartSize = quint64(1) << 30;

QString text(const char *s) { return QString::fromUtf8(s); }

// Local names, so that a prefixed part ("x:row") reads like a plain one.
const char *localName(const pugi::xml_node &n)
{
    const char *name = n.name();
    const char *colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}
bool is(const pugi::xml_node &n, const char *name) { return std::strcmp(localName(n), name) == 0; }
// Gives an empty node when nothing matches. pugixml lets an empty node be searched like a real
// one, so nested calls such as child(child(ss, "fonts"), "font") need no check at each level.
pugi::xml_node child(const pugi::xml_node &n, const char *name)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && is(c, name))
            return c;
    return {};
}
// The prefix is ignored here too, which is how "id" finds r:id on a sheet element. The first match
// in document order wins.
pugi::xml_attribute attr(const pugi::xml_node &n, const char *name)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char *an = a.name();
        const char *colon = std::strchr(an, ':');
        if (std::strcmp(colon ? colon + 1 : an, name) == 0)
            return a;
    }
    return {};
}

// Every text below an element (a shared string with rich-text runs).
QString allText(const pugi::xml_node &n)
{
    // Follows only t and r elements, so phonetic hints (rPh) stay out of the text although they
    // contain t elements themselves. Runs are joined in document order without a separator.
    QString out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && is(c, "t"))
            out += text(c.child_value());
        else if (c.type() == pugi::node_element && is(c, "r"))
            out += allText(c);
    }
    return out;
}

// Looks for a date or time letter outside quotes, escapes and brackets. yyyy-mm-dd is a date at
// its first y; 0.00" days" is not, because its letters are quoted; [Red]0.00 is not, because the
// bracket is skipped before its d can count.
bool isDateFormatCode(const QString &code)
{
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code.at(i);
        if (ch == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (ch == QLatin1Char('\\')) {
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype e = code.indexOf(QLatin1Char(']'), i);
            if (e < 0)
                return false;
            i = e;  // colours and locales; [h] elapsed hours count below as "h"
        } else {
            const QChar l = ch.toLower();
            if (l == QLatin1Char('y') || l == QLatin1Char('d') || l == QLatin1Char('h') || l == QLatin1Char('m') ||
                l == QLatin1Char('s'))
                return true;
        }
    }
    return false;
}

// These number format ids are predefined by the spreadsheet format, so a workbook can use them
// without listing a format code.
bool builtinDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Lives as long as the program, so that cell() can return a reference even for a position that
// does not exist.
const XlsxCell kBlank;

}  // namespace

// Rows differ in length, since each is stored only up to its last cell; the column is therefore
// checked against its own row. The returned reference points into rows and must not be kept across
// changes to them.
const XlsxCell &XlsxSheet::cell(int row, int col) const
{
    if (row < 0 || row >= rows.size() || col < 0 || col >= rows.at(row).size())
        return kBlank;
    return rows.at(row).at(col);
}

QStringList XlsxSheet::rowTexts(int row) const
{
    QStringList out;
    if (row < 0 || row >= rows.size())
        return out;
    for (const XlsxCell &c : rows.at(row)) {
        switch (c.kind) {
        case XlsxCell::Number:
            // 1001.0 gives "1001" and 0.1 + 0.2 gives "0.3", as 15 significant digits hide the
            // binary rounding. The 1e15 bound keeps the conversion to qint64 in range; larger
            // values use the exponent form. The date flag is not consulted, so a date comes out as
            // its serial number.
            out << (c.number == std::floor(c.number) && std::fabs(c.number) < 1e15 ? QString::number(qint64(c.number))
                                                                                   : QString::number(c.number, 'g', 15));
            break;
        case XlsxCell::Boolean:
            out << (c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
            break;
        // Text and error cells give their stored text, and padding cells an empty one, so
        // positions in the list match the columns.
        default:
            out << c.text;
        }
    }
    return out;
}

// Splits a reference into column letters and a row number. "AA10" gives 1 * 26 + 1 = 27, so column
// 26, and row 9. On failure *row and *col keep their values.
bool parseCellReference(const QString &ref, int *row, int *col)
{
    qsizetype i = 0;
    qint64 c = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        c = c * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        // Checked at every letter, so a long run of letters cannot overflow c. The last valid
        // column is XFD, number 16384.
        if (c > 16384)
            return false;
        ++i;
    }
    // Either no letters or no digits: "12" and "AB" are both refused.
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const qint64 r = ref.mid(i).toLongLong(&ok);
    if (!ok || r < 1 || r > 1048576)
        return false;
    *row = int(r - 1);
    *col = int(c - 1);
    return true;
}

// The state of one opened workbook. sheetNames and sheetParts run in parallel, one entry per
// sheet; shared and styles are addressed by position, because cells refer to them by number. Their
// order must stay that of the file.
struct XlsxReader::Private {
    zip_t *zip = nullptr;
    QStringList sheetNames;
    QStringList sheetParts;
    QStringList shared;
    struct Style {
        bool date = false;
        bool bold = false;
    };
    QList<Style> styles;

    ~Private()
    {
        if (zip)
            zip_discard(zip);  // read-only: nothing to write back
    }

    // Inflates one archive member into *out. The error pointer may be null, which parse() uses for
    // optional parts.
    bool readPart(const QString &name, QByteArray *out, QString *error)
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip, n.constData(), 0, &st) != 0) {
            if (error)
                *error = QStringLiteral("工作簿缺少部件 %1").arg(name);
            return false;
        }
        if (!(st.valid & ZIP_STAT_SIZE) || quint64(st.size) > kMaxPartSize) {
            if (error)
                *error = QStringLiteral("工作簿部件 %1 过大或无法读取").arg(name);
            return false;
        }
        zip_file_t *f = zip_fopen_index(zip, st.index, 0);
        if (!f) {
            if (error)
                *error = QStringLiteral("无法打开工作簿部件 %1").arg(name);
            return false;
        }
        out->clear();
        out->reserve(qsizetype(st.size));
        char buf[65536];
        zip_int64_t got;
        // The size in the directory is the writer's claim; the bytes
        // actually inflated are held to the same limit.
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
            // Setting got to -1 sends an oversized part through the same failure path as a read
            // error.
            if (quint64(out->size()) + quint64(got) > kMaxPartSize) {
                got = -1;
                break;
            }
            out->append(buf, qsizetype(got));
        }
        // Closed before the result is judged, so the handle is released on failure as well; an
        // error reported by closing also rejects the part.
        const int closed = zip_fclose(f);
        if (got < 0 || closed != 0) {
            if (error)
                *error = QStringLiteral("工作簿部件 %1 已损坏").arg(name);
            return false;
        }
        return true;
    }

    // With optional set, a part that cannot be read counts as success and leaves doc empty, so the
    // loops over it find nothing. A part that is read but is not valid XML fails either way.
    // pugixml copies the buffer, so doc may outlive data.
    bool parse(const QString &name, pugi::xml_document *doc, QString *error, bool optional = false)
    {
        QByteArray data;
        if (!readPart(name, &data, optional ? nullptr : error))
            return optional;
        const pugi::xml_parse_result r = doc->load_buffer(data.constData(), size_t(data.size()),
                                                          pugi::parse_default & ~pugi::parse_doctype);
        if (!r) {
            if (error)
                *error = QStringLiteral("工作簿部件 %1 不是有效的XML：%2").arg(name, text(r.description()));
            return false;
        }
        return true;
    }
};

XlsxReader::XlsxReader() : d(std::make_unique<Private>()) {}
XlsxReader::~XlsxReader() = default;

bool XlsxReader::open(const QString &path, QString *error)
{
    // A fresh Private drops the previous workbook and its archive handle, so tables of two files
    // never mix.
    d = std::make_unique<Private>();
    int zerr = 0;
    d->zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &zerr);
    if (!d->zip) {
        if (error)
            *error = QStringLiteral("无法打开「%1」：不是xlsx文件或文件不存在").arg(path);
        return false;
    }
    pugi::xml_document wb, rels;
    if (!d->parse(QStringLiteral("xl/workbook.xml"), &wb, error) ||
        !d->parse(QStringLiteral("xl/_rels/workbook.xml.rels"), &rels, error))
        return false;
    // Maps relationship ids to archive paths. Targets are relative to xl/ unless they start with a
    // slash: worksheets/sheet1.xml and /xl/worksheets/sheet1.xml both become
    // xl/worksheets/sheet1.xml.
    QHash<QString, QString> targets;
    for (pugi::xml_node r = child(rels.document_element(), "Relationship"); r; r = r.next_sibling()) {
        if (!is(r, "Relationship"))
            continue;
        QString t = text(attr(r, "Target").value());
        if (t.startsWith(QLatin1Char('/')))
            t = t.mid(1);
        else
            t = QStringLiteral("xl/") + t;
        targets.insert(text(attr(r, "Id").value()), t);
    }
    for (pugi::xml_node s = child(child(wb.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (!is(s, "sheet"))
            continue;
        // Both lists grow together. A sheet whose id has no relationship gets an empty path, which
        // keeps the indexes aligned.
        d->sheetNames << text(attr(s, "name").value());
        d->sheetParts << targets.value(text(attr(s, "id").value()));
    }

    pugi::xml_document sst;
    if (!d->parse(QStringLiteral("xl/sharedStrings.xml"), &sst, error, true))
        return false;
    // An entry without text is still added, as skipping it would shift the number of every later
    // string.
    for (pugi::xml_node si = child(sst.document_element(), "si"); si; si = si.next_sibling())
        if (is(si, "si"))
            d->shared << allText(si);

    pugi::xml_document styles;
    if (!d->parse(QStringLiteral("xl/styles.xml"), &styles, error, true))
        return false;
    const pugi::xml_node ss = styles.document_element();
    QHash<int, bool> customDate;
    // Formats defined in the workbook are recorded even when they are not dates, because below an
    // entry here takes precedence over the predefined ids.
    for (pugi::xml_node f = child(child(ss, "numFmts"), "numFmt"); f; f = f.next_sibling())
        customDate.insert(attr(f, "numFmtId").as_int(), isDateFormatCode(text(attr(f, "formatCode").value())));
    QList<bool> boldFonts;
    for (pugi::xml_node f = child(child(ss, "fonts"), "font"); f; f = f.next_sibling()) {
        const pugi::xml_node b = child(f, "b");
        // A b element without val means bold; val="0" switches it off.
        boldFonts << (b && (!attr(b, "val") || attr(b, "val").as_bool()));
    }
    // A cell's s attribute is a position in this list. Each entry combines the date property of
    // its number format with the boldness of its font; a font number out of range counts as not
    // bold.
    for (pugi::xml_node x = child(child(ss, "cellXfs"), "xf"); x; x = x.next_sibling()) {
        Private::Style st;
        const int id = attr(x, "numFmtId").as_int();
        st.date = customDate.contains(id) ? customDate.value(id) : builtinDateFormat(id);
        st.bold = boldFonts.value(attr(x, "fontId").as_int(), false);
        d->styles << st;
    }
    return true;
}

QStringList XlsxReader::sheetNames() const { return d->sheetNames; }

// index is zero-based, while the message counts from one. *sheet is replaced only after the part
// has parsed, so a failure leaves the caller's sheet as it was.
bool XlsxReader::readSheet(int index, XlsxSheet *sheet, QString *error)
{
    if (!d->zip || index < 0 || index >= d->sheetParts.size()) {
        if (error)
            *error = QStringLiteral("工作簿中没有第%1张工作表").arg(index + 1);
        return false;
    }
    pugi::xml_document doc;
    if (!d->parse(d->sheetParts.at(index), &doc, error))
        return false;
    *sheet = XlsxSheet();
    sheet->name = d->sheetNames.at(index);
    const pugi::xml_node ws = doc.document_element();

    if (pugi::xml_node pane = child(child(child(ws, "sheetViews"), "sheetView"), "pane")) {
        if (QByteArray(attr(pane, "state").value()) == "frozen") {
            sheet->frozenRows = int(attr(pane, "ySplit").as_double());
            sheet->frozenCols = int(attr(pane, "xSplit").as_double());
        }
    }
    if (pugi::xml_node af = child(ws, "autoFilter"))
        sheet->autoFilter = text(attr(af, "ref").value());
    // One col element covers an inclusive one-based range: min 2 and max 4 set the width for keys
    // 1, 2 and 3. The 16384 limit bounds the loop when max is absurdly large.
    for (pugi::xml_node c = child(child(ws, "cols"), "col"); c; c = c.next_sibling()) {
        const int lo = attr(c, "min").as_int(), hi = attr(c, "max").as_int();
        for (int i = lo; i <= hi && i - lo < 16384; ++i)
            sheet->colWidths.insert(i - 1, attr(c, "width").as_double());
    }

    int nextRow = 0;
    for (pugi::xml_node r = child(child(ws, "sheetData"), "row"); r; r = r.next_sibling()) {
        if (!is(r, "row"))
            continue;
        // The row number is optional in the file; a row without one follows the row before it.
        int rowIndex = attr(r, "r") ? attr(r, "r").as_int() - 1 : nextRow;
        if (rowIndex < 0 || rowIndex >= 1048576)
            continue;
        nextRow = rowIndex + 1;
        // Rows left out of the file become empty rows, so list positions match sheet positions:
        // after row 1, a row numbered 5 first adds three empty ones.
        while (sheet->rows.size() <= rowIndex)
            sheet->rows.append(QList<XlsxCell>());
        QList<XlsxCell> &row = sheet->rows[rowIndex];
        int nextCol = 0;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || !is(c, "c"))
                continue;
            // Without a reference the cell follows its left neighbour. Only the column of a
            // reference is used; the cell stays in the row of its enclosing element. An unreadable
            // reference skips the cell without moving nextCol.
            int rr = rowIndex, cc = nextCol;
            if (attr(c, "r") && !parseCellReference(text(attr(c, "r").value()), &rr, &cc))
                continue;
            // Needed for cells without a reference, whose column parseCellReference has not
            // checked.
            if (cc >= 16384)
                continue;
            nextCol = cc + 1;
            XlsxCell cell;
            const QByteArray t = attr(c, "t").value();
            const pugi::xml_node v = child(c, "v");
            // A missing s attribute reads as 0 and selects the first style; a number out of range
            // gives the plain default.
            const Private::Style st = d->styles.value(attr(c, "s").as_int(), Private::Style());
            cell.bold = st.bold;
            // The t attribute decides how v is read. For "s" it is a position in the shared
            // strings, and one beyond the list gives an empty text.
            if (t == "s") {
                cell.kind = XlsxCell::Text;
                cell.text = d->shared.value(QString::fromUtf8(v.child_value()).toInt());
            } else if (t == "inlineStr") {
                cell.kind = XlsxCell::Text;
                cell.text = allText(child(c, "is"));
            } else if (t == "str") {
                cell.kind = XlsxCell::Text;
                cell.text = text(v.child_value());
            } else if (t == "b") {
                cell.kind = XlsxCell::Boolean;
                cell.number = QByteArray(v.child_value()).toInt() != 0 ? 1 : 0;
                cell.text = cell.number != 0 ? QStringLiteral("1") : QStringLiteral("0");
            } else if (t == "e") {
                cell.kind = XlsxCell::Error;
                // Any other type with a value is read as a number; text keeps the file's own
                // spelling beside the converted value. A cell without v keeps its default kind but
                // still carries its boldness.
                cell.text = text(v.child_value());
            } else if (v) {
                cell.kind = XlsxCell::Number;
                cell.text = text(v.child_value());
                cell.number = cell.text.toDouble();
                cell.date = st.date;
            }
            // Columns skipped in the file are filled with default cells up to cc. A second cell
            // for the same column replaces the first.
            while (row.size() <= cc)
                row.append(XlsxCell());
            row[cc] = cell;
        }
    }
    return true;
}

}  // namespace kt
