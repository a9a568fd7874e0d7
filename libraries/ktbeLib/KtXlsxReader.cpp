/*
 * Reads .xlsx workbooks: a zip archive of XML parts. Opening a workbook loads the small parts
 * (sheet list, relationships, styles) into DOM trees and streams the shared strings through expat;
 * reading a sheet then streams its part and hands over one row at a time, resolving cells against
 * the strings and styles kept from opening. So open must succeed before rows are read, and limits
 * should be set before open. Every part passes through openEntry and read, which hold it to the
 * size and ratio limits.
 */
#include "libraries/ktbeLib/KtXlsxReader.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <expat.h>
#include <pugixml.hpp>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace kt {

namespace {

// The ratio of inflated to packed bytes is only held against parts larger
// than this: small parts of repeated markup compress well and harm no one.
constexpr quint64 kRatioFloor = quint64(1) << 20;
// The parts read whole into a DOM (workbook, relationships, styles) are
// small in any real workbook.
constexpr quint64 kMaxDomPart = quint64(32) << 20;

QString text(const char *s) { return QString::fromUtf8(s); }

// Local names, so that a prefixed part ("x:row") reads like a plain one.
const char *localName(const pugi::xml_node &n)
{
    const char *name = n.name();
    const char *colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}
bool is(const pugi::xml_node &n, const char *name) { return std::strcmp(localName(n), name) == 0; }
// Answers an empty node when there is no such child. pugixml lets an empty node be asked for
// children and attributes, so calls can be nested without a check after each step.
pugi::xml_node child(const pugi::xml_node &n, const char *name)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && is(c, name))
            return c;
    return {};
}
// Compares without the prefix, so "id" finds "r:id" on a sheet element. A missing attribute reads
// as "" or 0.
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
    QString out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && is(c, "t"))
            out += text(c.child_value());
        else if (c.type() == pugi::node_element && is(c, "r"))
            out += allText(c);
    }
    return out;
}

// Tells a date or time format from a number format by its first live y, d, h, m or s. Quoted text,
// escaped characters and bracketed parts do not count: "yyyy-mm-dd" is a date, while "[Red]0.00"
// is none although "Red" holds a d.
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

// The ids the workbook format reserves for dates and times; a cell style can use them without any
// format code in the styles part.
bool builtinDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// One shared blank, so that cell() can answer a reference for positions outside the stored rows.
const XlsxCell kBlank;

}  // namespace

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
            // A whole number is printed as digits, 1001.0 as "1001"; below 1e15 the cast to qint64
            // cannot overflow. Others get 15 significant digits, which hides binary rounding: 0.1
            // + 0.2 reads as "0.3".
            out << (c.number == std::floor(c.number) && std::fabs(c.number) < 1e15 ? QString::number(qint64(c.number))
                                                                                   : QString::number(c.number, 'g', 15));
            break;
        case XlsxCell::Boolean:
            out << (c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
            break;
        default:
            // Text and error cells give their text; a cell nothing was stored in gives an empty
            // string, so columns keep their places.
            out << c.text;
        }
    }
    return out;
}

namespace {

// The same for the bytes of an attribute, without making a QString.
bool parseRef(const char *s, int *row, int *col)
{
    // Letters are digits in base 26 with A as 1: "AA10" gives 1 * 26 + 1 = 27, so column 26 and
    // row 9 counted from 0. row and col are written only on success.
    qint64 c = 0;
    const char *p = s;
    for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p) {
        // Clearing bit 0x20 turns an ASCII lower-case letter into its capital.
        c = c * 26 + ((*p & ~0x20) - 'A' + 1);
        // The format's largest column number. Testing after each letter, and likewise the row
        // after each digit, ends an overlong reference before the sum can overflow.
        if (c > 16384)
            return false;
    }
    // There must be a letter, and the row may not begin with 0: "A0", "A01" and "12" are refused.
    if (p == s || *p < '1' || *p > '9')
        return false;
    qint64 r = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        r = r * 10 + (*p - '0');
        if (r > 1048576)
            return false;
    }
    if (*p)
        return false;
    *row = int(r - 1);
    *col = int(c - 1);
    return true;
}

// "A1:C3" (or one cell) as a range; false when it is none.
bool parseRange(const char *s, XlsxRange *range)
{
    // On a false return the range may be half filled, so callers must not use it then.
    const char *colon = std::strchr(s, ':');
    const std::string first = colon ? std::string(s, size_t(colon - s)) : std::string(s);
    if (!parseRef(first.c_str(), &range->top, &range->left))
        return false;
    if (!colon) {
        range->bottom = range->top;
        range->right = range->left;
        return true;
    }
    if (!parseRef(colon + 1, &range->bottom, &range->right))
        return false;
    // Corners may come in any order: "C3:A1" becomes top 0, left 0, bottom 2, right 2, so that
    // loops from top to bottom and left to right work.
    if (range->bottom < range->top)
        std::swap(range->bottom, range->top);
    if (range->right < range->left)
        std::swap(range->right, range->left);
    return true;
}

// The part a workbook relationship names, as a name inside the archive;
// empty when the target would leave the package (a ".." step, another
// scheme, a network path, a drive) and so is never looked up. A target
// starting with "/" is absolute within the package, as in OPC.
QString partForTarget(const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1String("//")) || target.contains(QLatin1Char('\\')) ||
        target.contains(QLatin1Char(':')))
        return {};
    // "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" both give
    // "xl/worksheets/sheet1.xml": a relative target counts from the workbook's folder. Empty and
    // "." segments are dropped below, since archive names are matched literally.
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
    QStringList parts;
    for (const QString &seg : path.split(QLatin1Char('/'))) {
        if (seg == QLatin1String(".."))
            return {};
        if (!seg.isEmpty() && seg != QLatin1String("."))
            parts << seg;
    }
    return parts.join(QLatin1Char('/'));
}

}  // namespace

// "B3" gives row 2 and column 1, both counted from 0; the outputs stay untouched when the text is
// no reference or lies outside 16384 columns by 1048576 rows.
bool parseCellReference(const QString &ref, int *row, int *col)
{
    qsizetype i = 0;
    qint64 c = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        c = c * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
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

namespace {

struct CellStyle {
    bool date = false;
    bool bold = false;
};

// A row number as an attribute gives it, 1-based; 0 when it is none.
int rowNumber(const char *s)
{
    // Anything but plain digits, and any value above 2^30, gives 0. The bound keeps the result
    // within int, also after the caller adds 1.
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if ((v = v * 10 + (*s - '0')) > (1 << 30))
            return 0;
    return *s ? 0 : int(v);
}

}  // namespace

struct XlsxReader::Private {
    zip_t *zip = nullptr;
    Limits limits;
    QStringList sheetNames;
    // sheetNames, sheetParts and sheetTargets run in parallel: one index means the same sheet in
    // all three, so they must be filled together.
    QStringList sheetParts;    // empty: the target leaves the package
    QStringList sheetTargets;  // as the relationship names it
    // Cells refer to shared strings and to styles by position, so both lists must keep the order
    // of their parts without gaps.
    QStringList shared;
    QList<CellStyle> styles;

    ~Private()
    {
        if (zip)
            zip_discard(zip);  // read-only: nothing to write back
    }

    // One part being inflated, held to the limits by the directory's
    // claims first and by the bytes that actually come out.
    struct Entry {
        zip_file_t *file = nullptr;
        QString name;
        // Packed size as the archive's directory gives it; inflated below counts the bytes that
        // really came out.
        quint64 packed = 0;
        quint64 inflated = 0;
        quint64 maxBytes = 0;
        ~Entry()
        {
            if (file)
                zip_fclose(file);
        }
    };

    QString tooLarge(const Entry &e) const
    {
        return QStringLiteral("工作簿部件 %1 解压后超过%2 MB，超出可以读取的大小").arg(e.name).arg(e.maxBytes >> 20);
    }
    QString bomb(const Entry &e) const
    {
        return QStringLiteral("工作簿部件 %1 的压缩比超过%2倍，不像正常的工作簿（可能是恶意构造的压缩文件），不能读取")
            .arg(e.name)
            .arg(limits.maxRatio);
    }

    // Finds a part and opens it for reading, refusing it on its declared sizes before a byte is
    // inflated. The file handle belongs to the Entry, whose destructor closes it on early returns.
    bool openEntry(const QString &name, quint64 maxBytes, Entry *e, QString *error)
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        e->name = name;
        e->maxBytes = maxBytes;
        // parse and stream recognise a missing optional part by comparing this exact message. A
        // change to its wording must be made in all three places, or workbooks without shared
        // strings or styles stop opening.
        if (zip_stat(zip, n.constData(), 0, &st) != 0) {
            if (error)
                *error = QStringLiteral("工作簿缺少部件 %1").arg(name);
            return false;
        }
        // Without both sizes neither limit below could be checked.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) {
            if (error)
                *error = QStringLiteral("工作簿部件 %1 无法读取").arg(name);
            return false;
        }
        e->packed = quint64(st.comp_size);
        if (quint64(st.size) > maxBytes) {
            if (error)
                *error = tooLarge(*e);
            return false;
        }
        // With a maxRatio of 100, for example, a part packed into 20,000 bytes may declare up to
        // 2,000,000. Parts up to 1 MiB skip the test.
        if (quint64(st.size) > kRatioFloor && quint64(st.size) > e->packed * quint64(limits.maxRatio)) {
            if (error)
                *error = bomb(*e);
            return false;
        }
        e->file = zip_fopen_index(zip, st.index, 0);
        if (!e->file) {
            if (error)
                *error = QStringLiteral("无法打开工作簿部件 %1").arg(name);
            return false;
        }
        return true;
    }

    // The next bytes of the part; 0 at its end, -1 with *error set.
    qint64 read(Entry &e, char *buf, size_t size, QString *error)
    {
        const zip_int64_t got = zip_fread(e.file, buf, size);
        if (got < 0) {
            *error = QStringLiteral("工作簿部件 %1 已损坏").arg(e.name);
            return -1;
        }
        e.inflated += quint64(got);
        // The directory's sizes are the writer's claims: the bytes that
        // come out are held to the same limits.
        if (e.inflated > e.maxBytes) {
            *error = tooLarge(e);
            return -1;
        }
        if (e.inflated > kRatioFloor && e.inflated > e.packed * quint64(limits.maxRatio)) {
            *error = bomb(e);
            return -1;
        }
        // At the end the file is closed here and not in the destructor, so that an error from
        // closing is still reported. Setting the pointer to null prevents a second close; the
        // Entry must not be read again after a 0.
        if (got == 0) {
            const int closed = zip_fclose(e.file);
            e.file = nullptr;
            if (closed != 0) {
                *error = QStringLiteral("工作簿部件 %1 已损坏").arg(e.name);
                return -1;
            }
        }
        return qint64(got);
    }

    // Inflates a whole part into memory, so it is capped at 32 MiB even when the caller's limit is
    // higher. On failure *out may hold the beginning of the part.
    bool readPart(const QString &name, QByteArray *out, QString *error)
    {
        Entry e;
        if (!openEntry(name, std::min(limits.maxPartBytes, kMaxDomPart), &e, error))
            return false;
        out->clear();
        char buf[65536];
        QString why;
        for (;;) {
            const qint64 got = read(e, buf, sizeof buf, &why);
            if (got < 0) {
                if (error)
                    *error = why;
                return false;
            }
            if (got == 0)
                return true;
            out->append(buf, qsizetype(got));
        }
    }

    // Loads a part into a DOM tree. A missing optional part answers true and leaves *doc empty;
    // searches in it then find no nodes.
    bool parse(const QString &name, pugi::xml_document *doc, QString *error, bool optional = false)
    {
        QByteArray data;
        QString why;
        if (!readPart(name, &data, &why)) {
            // A missing optional part is no fault; a damaged or oversized one is.
            if (optional && why == QStringLiteral("工作簿缺少部件 %1").arg(name))
                return true;
            if (error)
                *error = why;
            return false;
        }
        // load_buffer copies the bytes, so the tree stays valid after data goes out of scope.
        const pugi::xml_parse_result r = doc->load_buffer(data.constData(), size_t(data.size()),
                                                          pugi::parse_default & ~pugi::parse_doctype);
        if (!r) {
            if (error)
                *error = QStringLiteral("工作簿部件 %1 不是有效的XML：%2").arg(name, text(r.description()));
            return false;
        }
        return true;
    }

    // Parses a part with expat as it inflates, the handlers of `h` (a
    // StreamHandler) called on the way.
    template <class Handler>
    bool stream(const QString &name, Handler &h, QString *error, bool optional = false);
};

namespace {

// The local part of a name: a prefixed part ("x:row") reads like a plain
// one. (Without expat's namespace processing: the names stay short, and
// looking at them is most of what the reader does besides parsing.)
inline const char *localOf(const char *name)
{
    const char *colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}
inline bool named(const char *name, const char *local) { return std::strcmp(localOf(name), local) == 0; }
inline const char *attrOf(const char **atts, const char *local)
{
    // expat passes names and values in turn, ended by a null. The value found belongs to expat and
    // lasts only for the current start call; copy it to keep it.
    for (int i = 0; atts[i]; i += 2)
        if (named(atts[i], local))
            return atts[i + 1];
    return nullptr;
}

// What every streamed part shares: the parser, the depth, the refusal of
// DTDs, and a way to stop with a sentence for the user.
struct StreamHandler {
    // Set by stream before parsing starts; fail and the row stop need it.
    XML_Parser parser = nullptr;
    QString part;
    int depth = 0;
    QString error;
    bool stopped = false;  // by the caller, not by a fault
    void fail(const QString &why)
    {
        // The first reason is kept, as expat may still deliver an event after the stop. Stopping
        // makes XML_Parse report an error, and stream then finds the sentence in error.
        if (error.isEmpty())
            error = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

// The shared strings: each <si>'s text, its runs' texts joined, phonetic
// runs (<rPh>) left out.
struct SharedStringsHandler : StreamHandler {
    QStringList *out = nullptr;
    std::string buf;
    bool inSi = false, inRun = false, inPhonetic = false, inT = false;
    void start(const char *name, const char **)
    {
        // Raised on entry and lowered at the very end of end(), so both handlers see the same
        // depth for one element: sst 1, si 2, r, rPh or a plain t 3, a run's t 4.
        ++depth;
        const char *l = localOf(name);
        if (depth == 2 && !std::strcmp(l, "si")) {
            inSi = true;
            buf.clear();
        } else if (inSi && depth == 3 && !std::strcmp(l, "r")) {
            inRun = true;
        } else if (inSi && depth == 3 && !std::strcmp(l, "rPh")) {
            inPhonetic = true;
        } else if (inSi && !inPhonetic && !std::strcmp(l, "t") && (depth == 3 || (depth == 4 && inRun))) {
            inT = true;
        }
    }
    void end(const char *name)
    {
        if (inT && !std::strcmp(localOf(name), "t"))
            inT = false;
        else if (depth == 3)
            inRun = inPhonetic = false;
        else if (depth == 2 && inSi) {
            inSi = false;
            // An empty string is appended too: leaving it out would shift every later index that
            // cells refer to.
            out->append(QString::fromUtf8(buf.data(), qsizetype(buf.size())));
        }
        --depth;
    }
    void chars(const char *s, int n)
    {
        // expat may deliver one text in several pieces, so they are gathered here and turned into
        // a QString when the si ends.
        if (inT)
            buf.append(s, size_t(n));
    }
};

}  // namespace

template <class Handler>
bool XlsxReader::Private::stream(const QString &name, Handler &h, QString *error, bool optional)
{
    Entry e;
    QString why;
    // A missing optional part succeeds without a single handler call, so the caller's output stays
    // as it was.
    if (!openEntry(name, limits.maxPartBytes, &e, &why)) {
        if (optional && why == QStringLiteral("工作簿缺少部件 %1").arg(name))
            return true;
        *error = why;
        return false;
    }
    // Frees the parser on every way out of the loop below.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                                    XML_ParserFree);
    if (!parser) {
        *error = QStringLiteral("无法读取工作簿部件 %1：内存不足").arg(name);
        return false;
    }
    h.parser = parser.get();
    h.part = name;
    // The callbacks cast this pointer back to Handler, so it has to be the address of the concrete
    // handler and not of its StreamHandler base.
    XML_SetUserData(parser.get(), &h);
    XML_SetElementHandler(
        parser.get(), [](void *u, const char *n, const char **a) { static_cast<Handler *>(u)->start(n, a); },
        [](void *u, const char *n) { static_cast<Handler *>(u)->end(n); });
    XML_SetCharacterDataHandler(parser.get(),
                                [](void *u, const char *s, int len) { static_cast<Handler *>(u)->chars(s, len); });
    // No document type: neither internal entities (the classic expansion
    // attack) nor external ones are ever needed by a workbook.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void *u, const char *, const char *, const char *, int) {
        auto *self = static_cast<Handler *>(u);
        self->fail(QStringLiteral("工作簿部件 %1 含有文档类型定义（DTD），不能读取").arg(self->part));
    });
    char buf[65536];
    for (;;) {
        // read applies the limits before expat sees the bytes. A count of 0 goes on to XML_Parse
        // as the final call, which is what makes expat report a document that breaks off.
        const qint64 got = read(e, buf, sizeof buf, &why);
        if (got < 0) {
            *error = why;
            return false;
        }
        if (XML_Parse(parser.get(), buf, int(got), got == 0) == XML_STATUS_ERROR) {
            // A stop by the row callback also arrives as a parser error, so it is sorted out first
            // and counts as success; then comes a handler's own sentence, last expat's message
            // with its line.
            if (h.stopped)
                return true;
            if (!h.error.isEmpty()) {
                *error = h.error;
            } else {
                *error = QStringLiteral("工作簿部件 %1 不是有效的XML：%2（第%3行）")
                             .arg(name, text(XML_ErrorString(XML_GetErrorCode(parser.get()))))
                             .arg(XML_GetCurrentLineNumber(parser.get()));
            }
            return false;
        }
        if (got == 0)
            return true;
    }
}

XlsxReader::XlsxReader() : d(std::make_unique<Private>()) {}
XlsxReader::~XlsxReader() = default;

void XlsxReader::setLimits(const Limits &limits) { d->limits = limits; }

// Starts from a fresh Private, so nothing of a workbook opened before remains; only the limits are
// carried over. After a failure the object may be partly filled and should be opened again before
// use.
bool XlsxReader::open(const QString &path, QString *error)
{
    const Limits limits = d->limits;
    d = std::make_unique<Private>();
    d->limits = limits;
    QString dummy;
    if (!error)
        error = &dummy;
    int zerr = 0;
    d->zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &zerr);
    if (!d->zip) {
        *error = QStringLiteral("无法打开「%1」：不是xlsx文件或文件不存在").arg(path);
        return false;
    }
    pugi::xml_document wb, rels;
    if (!d->parse(QStringLiteral("xl/workbook.xml"), &wb, error) ||
        !d->parse(QStringLiteral("xl/_rels/workbook.xml.rels"), &rels, error))
        return false;
    // The workbook names its sheets with relationship ids; this table leads from the id to the
    // part that holds the sheet.
    QHash<QString, QString> targets;
    QSet<QString> external;
    for (pugi::xml_node r = child(rels.document_element(), "Relationship"); r; r = r.next_sibling()) {
        if (!is(r, "Relationship"))
            continue;
        const QString id = text(attr(r, "Id").value());
        targets.insert(id, text(attr(r, "Target").value()));
        if (QByteArray(attr(r, "TargetMode").value()) == "External")
            external.insert(id);
    }
    // A sheet whose target cannot be used is still listed, with an empty part, so the indexes
    // match the workbook's order; the refusal comes when readRows is asked for it.
    for (pugi::xml_node s = child(child(wb.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (!is(s, "sheet"))
            continue;
        const QString id = text(attr(s, "id").value());
        d->sheetNames << text(attr(s, "name").value());
        d->sheetTargets << targets.value(id);
        d->sheetParts << (external.contains(id) ? QString() : partForTarget(targets.value(id)));
    }

    // Optional, since a workbook without shared text need not have this part.
    SharedStringsHandler sst;
    sst.out = &d->shared;
    if (!d->stream(QStringLiteral("xl/sharedStrings.xml"), sst, error, true))
        return false;

    pugi::xml_document styles;
    if (!d->parse(QStringLiteral("xl/styles.xml"), &styles, error, true))
        return false;
    const pugi::xml_node ss = styles.document_element();
    // Custom format ids of this workbook, each with whether its code shows a date. Without a
    // styles part the root is empty, the loops below do nothing, and cells get the default style.
    QHash<int, bool> customDate;
    for (pugi::xml_node f = child(child(ss, "numFmts"), "numFmt"); f; f = f.next_sibling())
        customDate.insert(attr(f, "numFmtId").as_int(), isDateFormatCode(text(attr(f, "formatCode").value())));
    QList<bool> boldFonts;
    for (pugi::xml_node f = child(child(ss, "fonts"), "font"); f; f = f.next_sibling()) {
        // <b/> alone means bold; with val="0" it switches bold off.
        const pugi::xml_node b = child(f, "b");
        boldFonts << (b && (!attr(b, "val") || attr(b, "val").as_bool()));
    }
    for (pugi::xml_node x = child(child(ss, "cellXfs"), "xf"); x; x = x.next_sibling()) {
        CellStyle st;
        const int id = attr(x, "numFmtId").as_int();
        // A format the workbook defines itself wins over the built-in meaning of the same id.
        st.date = customDate.contains(id) ? customDate.value(id) : builtinDateFormat(id);
        // A font index outside the list reads as not bold.
        st.bold = boldFonts.value(attr(x, "fontId").as_int(), false);
        d->styles << st;
    }
    return true;
}

QStringList XlsxReader::sheetNames() const { return d->sheetNames; }

namespace {

// One worksheet, streamed: the view, filter, widths and merged ranges into
// the sheet, each row with cells to the caller.
struct SheetHandler : StreamHandler {
    // These pointers are borrowed from readRows and its XlsxReader; they must outlive the parse.
    const XlsxReader::Limits *limits = nullptr;
    const QStringList *shared = nullptr;
    const QList<CellStyle> *styles = nullptr;
    const XlsxReader::RowFn *fn = nullptr;
    XlsxSheet *sheet = nullptr;

    enum class Type { Number, Shared, Inline, Str, Boolean, Error };
    // These flags say which element the parser is inside. They work together with the depth:
    // worksheet 1, sheetData 2, row 3, c 4, v or is 5.
    bool inData = false, inRow = false, inCell = false, inValue = false, inInline = false, inText = false,
         inPhonetic = false;
    // nextRow and nextCol supply the position when a row or cell has no reference of its own: the
    // one after the last seen.
    int rowIndex = -1, nextRow = 0, nextCol = 0;
    int cellCol = 0;
    Type type = Type::Number;
    int style = 0;
    bool hasValue = false;
    std::string buf;
    QList<XlsxCell> cells;

    // Builds the sentence for a cell outside the limits. The row is tested first; if it fits, the
    // column is the reason. Positions count from 0 inside and from 1 in the text.
    QString beyond(int row, int col) const
    {
        if (row >= limits->maxRows)
            return QStringLiteral("工作表「%1」第%2行超出可以读取的范围：最多%3行").arg(sheet->name).arg(row + 1).arg(limits->maxRows);
        return QStringLiteral("工作表「%1」第%2行第%3列超出可以读取的范围：最多%4列")
            .arg(sheet->name)
            .arg(row + 1)
            .arg(col + 1)
            .arg(limits->maxCols);
    }

    void start(const char *name, const char **atts)
    {
        ++depth;
        const char *l = localOf(name);
        // The innermost state is tested first and returns, so elements inside a cell, row or
        // sheetData cannot be taken for the sheet-level ones further down.
        if (inCell) {
            if (depth == 5 && !std::strcmp(l, "v")) {
                // hasValue stays set after the v ends; endCell uses it to tell a number from a
                // cell that has only a style.
                inValue = hasValue = true;
                buf.clear();
            } else if (depth == 5 && !std::strcmp(l, "is")) {
                inInline = true;
                buf.clear();
            } else if (inInline && !std::strcmp(l, "rPh")) {
                inPhonetic = true;
            } else if (inInline && !inPhonetic && !std::strcmp(l, "t")) {
                inText = true;
            }
            return;
        }
        if (inRow) {
            if (depth == 4 && !std::strcmp(l, "c"))
                startCell(atts);
            return;
        }
        if (inData) {
            if (depth == 3 && !std::strcmp(l, "row")) {
                const char *r = attrOf(atts, "r");
                // r="5" gives index 4; a missing or unreadable number gives the row after the last
                // one. The row limit is tested in startCell, so a row without cells does not trip
                // it.
                rowIndex = r && rowNumber(r) > 0 ? rowNumber(r) - 1 : nextRow;
                nextRow = rowIndex + 1;
                nextCol = 0;
                inRow = true;
                cells.clear();
            }
            return;
        }
        if (depth == 2 && !std::strcmp(l, "sheetData")) {
            inData = true;
        } else if (depth == 2 && !std::strcmp(l, "dimension")) {
            // The used range the writer declares: beyond the limits, the
            // sheet is refused before any of its rows is read.
            XlsxRange used;
            // Without a readable ref the sheet goes on, and startCell's own test of each cell
            // holds the limits.
            const char *ref = attrOf(atts, "ref");
            if (ref && parseRange(ref, &used) && (used.bottom >= limits->maxRows || used.right >= limits->maxCols))
                fail(QStringLiteral("工作表「%1」的已用区域 %2 超出可以读取的范围：最多%3行、%4列")
                         .arg(sheet->name, text(ref))
                         .arg(limits->maxRows)
                         .arg(limits->maxCols));
        } else if (depth == 4 && !std::strcmp(l, "pane")) {
            const char *state = attrOf(atts, "state");
            // Only in a frozen pane do the splits count rows and columns; otherwise they are
            // distances on the screen.
            if (state && !std::strcmp(state, "frozen")) {
                const char *y = attrOf(atts, "ySplit");
                const char *x = attrOf(atts, "xSplit");
                sheet->frozenRows = y ? int(std::atof(y)) : 0;
                sheet->frozenCols = x ? int(std::atof(x)) : 0;
            }
        } else if (depth == 2 && !std::strcmp(l, "autoFilter")) {
            if (const char *ref = attrOf(atts, "ref"))
                sheet->autoFilter = text(ref);
        } else if (depth == 3 && !std::strcmp(l, "col")) {
            const char *mn = attrOf(atts, "min");
            const char *mx = attrOf(atts, "max");
            const char *w = attrOf(atts, "width");
            const int lo = mn ? std::atoi(mn) : 0, hi = mx ? std::atoi(mx) : 0;
            const double width = w ? std::atof(w) : 0;
            // min and max count from 1, the map's keys from 0: min="2" max="4" sets keys 1, 2 and
            // 3. The stop at maxCols keeps a span over the whole sheet from filling the map.
            for (int i = std::max(lo, 1); i <= hi && i <= limits->maxCols; ++i)
                sheet->colWidths.insert(i - 1, width);
        } else if (depth == 3 && !std::strcmp(l, "mergeCell")) {
            // Ranges are only collected here. The format places them after sheetData, so the rows
            // have already gone to the callback, and filling is left to whoever holds them.
            XlsxRange range;
            const char *ref = attrOf(atts, "ref");
            if (ref && parseRange(ref, &range))
                sheet->merged << range;
        }
    }

    void startCell(const char **atts)
    {
        // Only the column of the cell's reference is used; the row comes from the enclosing row
        // element, whatever rr says.
        int rr = rowIndex, cc = nextCol;
        const char *r = attrOf(atts, "r");
        if (r && !parseRef(r, &rr, &cc)) {
            cc = -1;  // a reference that is none: the cell is left out
        } else if (rowIndex >= limits->maxRows || cc >= limits->maxCols) {
            // Returns before inCell is set, so a late end event for this cell does not reach
            // endCell.
            fail(beyond(rowIndex, cc));
            return;
        }
        inCell = true;
        cellCol = cc;
        // A cell that is left out does not move the position of the next one without a reference.
        if (cc >= 0)
            nextCol = cc + 1;
        const char *t = attrOf(atts, "t");
        // A missing or unknown type reads as a number.
        type = !t                        ? Type::Number
               : !std::strcmp(t, "s")    ? Type::Shared
               : !std::strcmp(t, "inlineStr") ? Type::Inline
               : !std::strcmp(t, "str")  ? Type::Str
               : !std::strcmp(t, "b")    ? Type::Boolean
               : !std::strcmp(t, "e")    ? Type::Error
                                         : Type::Number;
        const char *s = attrOf(atts, "s");
        style = s ? std::atoi(s) : 0;
        hasValue = false;
        buf.clear();
    }

    // Turns the gathered text into a cell and puts it at its column. Runs at the cell's end tag,
    // when the v or is content is complete.
    void endCell()
    {
        inCell = false;
        if (cellCol < 0)
            return;
        XlsxCell cell;
        // An index outside the styles gives a default CellStyle: neither date nor bold.
        const CellStyle st = styles->value(style);
        cell.bold = st.bold;
        // For a shared string buf holds just the index, so no text is made from it.
        const QString value = type == Type::Shared ? QString() : QString::fromUtf8(buf.data(), qsizetype(buf.size()));
        switch (type) {
        case Type::Shared:
            cell.kind = XlsxCell::Text;
            // An index beyond the list gives an empty text, not a failure.
            cell.text = shared->value(std::atoi(buf.c_str()));
            break;
        case Type::Inline:
        case Type::Str:
            cell.kind = XlsxCell::Text;
            cell.text = value;
            break;
        case Type::Boolean:
            cell.kind = XlsxCell::Boolean;
            cell.number = std::atoi(buf.c_str()) != 0 ? 1 : 0;
            // The text keeps "1" or "0"; rowTexts makes TRUE or FALSE from the number.
            cell.text = cell.number != 0 ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case Type::Error:
            cell.kind = XlsxCell::Error;
            cell.text = value;
            break;
        case Type::Number:
            // Without a value the cell keeps the default kind and empty text, but still its bold
            // flag. The text stays as written in the sheet, next to the parsed number.
            if (hasValue) {
                cell.kind = XlsxCell::Number;
                cell.text = value;
                cell.number = std::strtod(buf.c_str(), nullptr);
                cell.date = st.date;
            }
            break;
        }
        if (cellCol == cells.size()) {
            cells.append(cell);
        } else {
            // Sheets leave out blank cells: with A1 stored and C1 next, size is 1 and cellCol 2,
            // so two blanks are added and the second is overwritten. A column given twice keeps
            // the later cell.
            while (cells.size() <= cellCol)
                cells.append(XlsxCell());
            cells[cellCol] = cell;
        }
    }

    void end(const char *name)
    {
        // Mirrors start by depth: 4 closes the cell, 5 its v or is, and deeper ends inside an is
        // switch the phonetic and text flags off.
        if (inCell) {
            const char *l = localOf(name);
            if (depth == 4) {
                endCell();
            } else if (inValue && depth == 5) {
                inValue = false;
            } else if (inInline) {
                if (depth == 5)
                    inInline = false;
                else if (!std::strcmp(l, "rPh"))
                    inPhonetic = false;
                else if (!std::strcmp(l, "t"))
                    inText = false;
            }
        } else if (inRow && depth == 3) {
            inRow = false;
            // Rows without cells are not handed over, so a callback must be ready for gaps in
            // rowIndex. A false answer ends the parse early; stopped marks that as success.
            if (!cells.isEmpty() && !(*fn)(rowIndex, cells)) {
                stopped = true;
                XML_StopParser(parser, XML_FALSE);
            }
        } else if (inData && depth == 2) {
            inData = false;
        }
        --depth;
    }

    void chars(const char *s, int n)
    {
        if (inValue || (inText && !inPhonetic))
            buf.append(s, size_t(n));
    }
};

}  // namespace

// Streams one sheet: rows go to fn, while *sheet receives the name, frozen panes, filter, widths
// and merged ranges, but no rows. Merged cells arrive unfilled. On failure fn may already have
// been called for earlier rows.
bool XlsxReader::readRows(int index, const RowFn &fn, XlsxSheet *sheet, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    // Also covers a reader that has no open workbook: its zip is null.
    if (!d->zip || index < 0 || index >= d->sheetParts.size()) {
        *error = QStringLiteral("工作簿中没有第%1张工作表").arg(index + 1);
        return false;
    }
    *sheet = XlsxSheet();
    sheet->name = d->sheetNames.at(index);
    if (d->sheetParts.at(index).isEmpty()) {
        *error = QStringLiteral("工作表「%1」的位置「%2」不在工作簿之内，不能读取").arg(sheet->name, d->sheetTargets.at(index));
        return false;
    }
    SheetHandler h;
    h.limits = &d->limits;
    h.shared = &d->shared;
    h.styles = &d->styles;
    h.fn = &fn;
    h.sheet = sheet;
    return d->stream(d->sheetParts.at(index), h, error);
}

// Gathers the rows of readRows into *sheet and then fills the merged ranges, which are complete
// only once the stream has ended.
bool XlsxReader::readSheet(int index, XlsxSheet *sheet, QString *error)
{
    QList<QList<XlsxCell>> rows;
    const bool ok = readRows(
        index,
        [&rows](int row, const QList<XlsxCell> &cells) {
            // Makes up for skipped rows: with 2 rows stored and index 4 next, two empty ones are
            // added so that the new row lands at 4.
            while (rows.size() < row)
                rows.append(QList<XlsxCell>());
            if (row < rows.size())
                rows[row] = cells;  // a row given twice: the last one
            else
                rows.append(cells);
            return true;
        },
        sheet, error);
    if (!ok)
        return false;
    sheet->rows = std::move(rows);
    // Merged ranges show their first cell's value in every cell, within
    // the rows the sheet has; ranges that overlap over and over are a
    // crafted file, not a table.
    qint64 budget = qint64(1) << 24;
    for (const XlsxRange &m : sheet->merged) {
        // Counts only rows that exist: A2:C1048576 on a sheet of 10 rows costs 9 * 3 = 27 of the
        // budget of 16,777,216 cells. Ranges starting below the last row cost nothing and are
        // skipped.
        const qint64 area = qint64(std::min(m.bottom, int(sheet->rows.size()) - 1) - m.top + 1) * (m.right - m.left + 1);
        if (m.top < sheet->rows.size() && (budget -= area) < 0) {
            *error = QStringLiteral("工作表「%1」的合并单元格过多或过大，不能读取").arg(sheet->name);
            return false;
        }
        if (m.top >= sheet->rows.size())
            continue;
        // A copy, not a reference: appending to the row below may move its cells to new memory.
        const XlsxCell first = sheet->cell(m.top, m.left);
        for (int r = m.top; r <= m.bottom && r < sheet->rows.size(); ++r) {
            QList<XlsxCell> &row = sheet->rows[r];
            for (int c = m.left; c <= m.right; ++c) {
                if (r == m.top && c == m.left)
                    continue;
                // Rows end at their last stored cell, so a short one is lengthened before the
                // column is written.
                while (row.size() <= c)
                    row.append(XlsxCell());
                row[c] = first;
            }
        }
    }
    return true;
}

}  // namespace kt
