#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/KtexportParts.h"

#include "libraries/ktbeLib/KtErrorText.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Ktwaitform.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/TADODataSet.h"
#include "platform/grid/DBGridEh.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QUrl>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kt {

namespace export_parts {

int g_progressDelayMs = 600;

QString lastOsError()
{
    // strerror answers in the locale's encoding, hence fromLocal8Bit. errno holds only the latest
    // failure, so the text has to be taken before further system calls.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Lists the columns in grid order. An empty list also stands for "no grid", "no dataset" and
// "dataset not open", so callers test it before they touch the dataset.
QList<OutColumn> outColumns(TDBGridEh *grid)
{
    QList<OutColumn> out;
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return out;
    TDBGridColumnsEh *cols = grid->Columns();
    for (int i = 0; i < cols->Count(); ++i) {
        TColumnEh *c = cols->Items(i);
        if (!c->Visible())
            continue;
        TField *f = c->Field();
        if (!f)
            continue;
        OutColumn o;
        o.column = c;
        o.field = f->Index();
        o.type = f->DataType();
        o.scale = f->NumericScale();
        // A column with a pick list shows a text for its stored code; the export then writes what
        // the user sees instead of the code.
        o.coded = c->PickList().Count() > 0;
        o.title = c->Title()->Caption();
        o.width = c->Width();
        o.alignment = c->Alignment();
        out.append(o);
    }
    return out;
}

}  // namespace export_parts

using namespace export_parts;

namespace {

const QString kExcelCaption = QStringLiteral("导出到Excel文件");
// Rows per sheet including its header (the format's limit).
int g_maxSheetRows = 1048576;
TRepExportAction::SaveDialogRunner g_saveDialogRunner;



// UTF-16 to UTF-8 into buf (NUL-terminated, reused from cell to cell),
// exactly as QString::toUtf8 converts: an unpaired surrogate becomes '?'.
const char *utf8Of(QStringView s, std::vector<char> &buf)
{
    const size_t need = size_t(s.size()) * 3 + 1;
    if (buf.size() < need)
        buf.resize(need);
    char *o = buf.data();
    const char16_t *p = s.utf16();
    const char16_t *const e = p + s.size();
    while (p < e) {
        const char16_t u = *p++;
        if (u < 0x80) {
            *o++ = char(u);
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (!QChar::isSurrogate(u)) {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p < e && QChar::isLowSurrogate(*p)) {
            const char32_t cp = QChar::surrogateToUcs4(u, *p++);
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        } else {
            *o++ = '?';
        }
    }
    *o = 0;
    return buf.data();
}

// The UTF-8 of a cell of a text column (Text storage of strings), or null
// for a NULL cell. The one place here that reads the store's texts, so that
// a change in how it keeps them is met here alone.
const char *storeTextUtf8(const RowStore &st, quint32 row, int field, std::vector<char> &buf)
{
    const Column &c = st.cols[size_t(field)];
    if (c.textIsNull(row))
        return nullptr;
    if (c.wide)
        return utf8Of(c.utf16Text(row), buf);
    // Latin-1: a character beyond ASCII is two bytes of UTF-8.
    const QLatin1StringView t = c.latin1Text(row);
    const size_t need = size_t(t.size()) * 2 + 1;
    if (buf.size() < need)
        buf.resize(need);
    char *o = buf.data();
    for (const char ch : t) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x80) {
            *o++ = char(u);
        } else {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    *o = 0;
    return buf.data();
}

// How the export reads one column's cells. The data set's value of a cell
// is a Variant made from the store (a text copied for every text cell) and
// the grid's text of a coded cell is printed and looked up once per cell;
// for the common columns the store is read directly instead, with the very
// same result:
//   Text     a text field kept as text: its UTF-8, written as text;
//   Integer  an integer field kept as a number: written as a number;
//   Coded    a pick-list column over an integer field: the grid's text of
//            each distinct value (DisplayText of the first record holding
//            it), kept as UTF-8 and reused for every record holding it;
//   General  everything else, through the data set's value or the grid's
//            text as before.
struct CellReader {
    enum class Way { General, Text, Integer, Coded };
    Way way = Way::General;
    // Coded: the grid's texts by value (at most kMaxCodes; values beyond
    // that are asked of the grid each time), the last one looked up, and
    // the NULL cell's.
    static constexpr size_t kMaxCodes = 4096;
    std::unordered_map<qint64, QByteArray> codes;
    qint64 lastKey = 0;
    const QByteArray *last = nullptr;
    bool nullKnown = false;
    QByteArray nullText;

    CellReader(const OutColumn &oc, const TADODataSet &ds, const RowStore &st)
    {
        if (oc.field < 0 || size_t(oc.field) >= st.cols.size())
            return;
        const Column &c = st.cols[size_t(oc.field)];
        const FieldType stored = st.fields[oc.field].type;
        // A decimal shown as a double is converted by the data set; leave
        // it to the general way.
        if (!ds.EnableBCD() && isBcdType(stored))
            return;
        const bool text = c.storage == Column::Storage::Text && c.kind == Variant::Kind::String;
        const bool integer = c.storage == Column::Storage::Num && c.kind == Variant::Kind::Integer;
        if (oc.coded)
            way = integer ? Way::Coded : Way::General;
        else if (text && isTextType(oc.type))
            way = Way::Text;
        else if (integer && isIntegerType(oc.type))
            way = Way::Integer;
    }

    // Coded: the UTF-8 of the grid's text of record rec (store row row).
    const QByteArray &codedText(const OutColumn &oc, const Column &c, int rec, quint32 row, QByteArray &scratch)
    {
        if (c.nulls[row]) {
            if (!nullKnown) {
                nullText = oc.column->DisplayText(rec).toUtf8();
                nullKnown = true;
            }
            return nullText;
        }
        const qint64 key = qint64(c.num[row]);
        if (last && key == lastKey)
            return *last;
        auto it = codes.find(key);
        if (it == codes.end()) {
            if (codes.size() >= kMaxCodes) {
                scratch = oc.column->DisplayText(rec).toUtf8();
                return scratch;
            }
            it = codes.emplace(key, oc.column->DisplayText(rec).toUtf8()).first;
        }
        lastKey = key;
        last = &it->second;
        return it->second;
    }
};

// Days since 1899-12-30 as the spreadsheet's serial number is the same
// count from 1900-03-01 on; earlier dates fall into the format's leap-year
// mistake and are written as text instead.
constexpr double kFirstSafeSerial = 61.0;

}  // namespace

// ---------------------------------------------------------------------------
// TRepExportAction

TRepExportAction::TRepExportAction(QObject *owner) : TAction(owner) {}
TRepExportAction::~TRepExportAction() = default;

// The source may be the grid itself or an object that contains one, such as a form. Among several
// grids below it the one named DBGridEh1 wins; otherwise the first that findChild meets is taken.
TDBGridEh *TRepExportAction::SourceGrid() const
{
    QObject *s = m_source.data();
    if (!s)
        return nullptr;
    if (auto *g = qobject_cast<TDBGridEh *>(s))
        return g;
    if (auto *g = s->findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")))
        return g;
    return s->findChild<TDBGridEh *>();
}

// An empty result has two meanings, told apart by *named: false when the variable is not set, true
// when it is set but does not lead to a folder. The path is made absolute so that ChooseTarget can
// compare it with a file's absolutePath().
QString TRepExportAction::ExportDirectory(bool *named)
{
    const QString dir = qEnvironmentVariable("KT_EXPORT_DIR");
    if (named)
        *named = !dir.isEmpty();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return {};
    return QDir(dir).absolutePath();
}

// Turns free text into a single file name: refused characters become "_", the ends are trimmed,
// and the result is cut to length before the suffix goes on. For example "a/b: 2024." with ".xlsx"
// gives "a_b_ 2024.xlsx".
QString TRepExportAction::SafeFileName(const QString &name, const QString &suffix, const QString &fallback)
{
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    QString s;
    s.reserve(name.size());
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if (u < 0x20 || u == 0x7F || refused.contains(ch) || ch.category() == QChar::Other_Control)
            s.append(QLatin1Char('_'));
        else
            s.append(ch);
    }
    // Leading dots would hide the file or name "." and ".."; trailing dots
    // and blanks are dropped by some file systems and tools.
    qsizetype b = 0;
    while (b < s.size() && (s.at(b) == QLatin1Char('.') || s.at(b).isSpace()))
        ++b;
    qsizetype e = s.size();
    while (e > b && (s.at(e - 1) == QLatin1Char('.') || s.at(e - 1).isSpace()))
        --e;
    s = s.mid(b, e - b);
    // A name of nothing but dots and blanks ends here too. The fallback does not pass through the
    // replacement above, so it has to be a usable name as given.
    if (s.isEmpty())
        s = fallback;
    // 255 bytes is the usual limit of one name; cut whole characters.
    const int room = 255 - int(suffix.toUtf8().size());
    // The limit counts UTF-8 bytes, not characters: with ".xlsx" 250 bytes remain, which is 83
    // Chinese characters of three bytes each.
    while (s.toUtf8().size() > room && !s.isEmpty()) {
        s.chop(1);
        // chop(1) removes one UTF-16 unit. A high surrogate left at the end has just lost its
        // other half, so it goes as well.
        if (!s.isEmpty() && s.back().isHighSurrogate())
            s.chop(1);
    }
    return s + suffix;
}

void TRepExportAction::SetSaveDialogRunner(SaveDialogRunner runner) { g_saveDialogRunner = std::move(runner); }

bool TRepExportAction::SourceComplete() const
{
    QObject *s = m_source.data();
    if (!s || s->metaObject()->indexOfMethod("FinishLoad()") < 0)
        return true;
    bool complete = true;
    if (!QMetaObject::invokeMethod(s, "FinishLoad", Qt::DirectConnection, Q_RETURN_ARG(bool, complete)))
        return true;
    return complete;
}

QWidget *TRepExportAction::DialogParent() const
{
    if (TDBGridEh *g = SourceGrid())
        return g->window();
    return QApplication::activeWindow();
}

QString TRepExportAction::ChooseTarget(const QString &name, const QString &suffix, const QString &caption,
                                       const QString &filter) const
{
    const QString file = SafeFileName(name, suffix, QStringLiteral("导出"));
    m_chosenInDialog = false;
    bool named = false;
    const QString dir = ExportDirectory(&named);
    if (named) {
        if (dir.isEmpty()) {
            ktMsgBox(QStringLiteral("导出目录「%1」不存在或不是文件夹").arg(qEnvironmentVariable("KT_EXPORT_DIR")), caption,
                     MB_ICONWARNING);
            return {};
        }
        const QString path = QDir(dir).filePath(file);
        // The name was made safe; this only guards the rule itself.
        if (QFileInfo(path).absolutePath() != dir)
            return {};
        return path;
    }
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty())
        start = QDir::homePath();
    QFileDialog dialog(DialogParent(), caption, start, filter);
    dialog.setObjectName(QStringLiteral("ktSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix.mid(1));
    dialog.selectFile(file);
    QString path;
    if (g_saveDialogRunner)
        path = g_saveDialogRunner(&dialog);
    else if (dialog.exec() == QDialog::Accepted)
        path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return {};
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    m_chosenInDialog = true;
    return path;
}

void TRepExportAction::ReportSaved(const QString &path, const QString &caption, const QString &what) const
{
    if (!m_chosenInDialog)
        return;
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const int answer = ktMsgBoxLabelled(QStringLiteral("%1：\n%2").arg(what, shown), caption,
                                        MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2,
                                        {{IDYES, QStringLiteral("打开所在文件夹")}, {IDNO, QStringLiteral("确定")}});
    if (answer == IDYES)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// ---------------------------------------------------------------------------
// TRepExportExcel

TRepExportExcel::TRepExportExcel(QObject *owner) : TRepExportAction(owner)
{
    SetOnExecute([this](QObject *) { ExportFile(); });
}

TRepExportExcel::~TRepExportExcel() = default;

// Three rows are the least that work: title, column headers and one record. Anything smaller
// restores the format's limit.
void TRepExportExcel::SetMaxSheetRows(int rows) { g_maxSheetRows = rows < 3 ? 1048576 : rows; }

// Shared by Excel export and printing; a negative value restores the default, zero is kept.
void TRepExportAction::SetProgressDelay(int ms) { g_progressDelayMs = ms < 0 ? 600 : ms; }

QString TRepExportExcel::ExportFile()
{
    if (!SourceGrid() || !SourceComplete())
        return {};
    const QString path = ChooseTarget(m_fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)
                                          ? m_fileName.chopped(5)
                                          : m_fileName,
                                      QStringLiteral(".xlsx"), kExcelCaption, QStringLiteral("Excel 工作簿 (*.xlsx)"));
    if (path.isEmpty())
        return {};
    QString error;
    if (!WriteFile(path, &error)) {
        if (!error.isEmpty())
            ktMsgBox(explainLibraryWords(error), kExcelCaption, MB_ICONWARNING);
        return {};
    }
    ReportSaved(path, kExcelCaption, QStringLiteral("已导出到Excel文件"));
    return path;
}

bool TRepExportExcel::WriteFile(const QString &path, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    err.clear();
    if (!SourceComplete())
        return false;
    TDBGridEh *grid = SourceGrid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    const QList<OutColumn> cols = outColumns(grid);
    if (cols.isEmpty()) {
        err = QStringLiteral("没有可导出的数据列");
        return false;
    }
    const int rows = ds->RecordCount();

    // Written beside the target and renamed over it when complete.
    const QString part = path + QStringLiteral(".part");
    {
        // Find an unwritable target now rather than after a long export.
        QFile probe(part);
        if (!probe.open(QIODevice::WriteOnly)) {
            err = QStringLiteral("无法写入文件「%1」：%2").arg(path, probe.errorString());
            return false;
        }
        probe.close();
    }
    const QByteArray partName = QFile::encodeName(part);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray tmp = QFile::encodeName(QDir::tempPath());
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *wb = workbook_new_opt(partName.constData(), &options);
    if (!wb) {
        QFile::remove(part);
        err = QStringLiteral("无法写入文件「%1」：%2").arg(path, lastOsError());
        return false;
    }

    lxw_format *bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_bg_color(bold, 0xE8E8E8);
    format_set_border(bold, LXW_BORDER_THIN);
    lxw_format *titleFormat = workbook_add_format(wb);
    format_set_bold(titleFormat);
    format_set_font_size(titleFormat, 14);
    lxw_format *dateFormat = workbook_add_format(wb);
    format_set_num_format(dateFormat, "yyyy-mm-dd");
    lxw_format *dateTimeFormat = workbook_add_format(wb);
    format_set_num_format(dateTimeFormat, "yyyy-mm-dd hh:mm:ss");
    lxw_format *integerFormat = workbook_add_format(wb);
    format_set_num_format(integerFormat, "0");
    QList<lxw_format *> scaled;  // "0.0", "0.00", ... by scale
    auto scaledFormat = [&](int scale) -> lxw_format * {
        scale = std::clamp(scale, 0, 15);
        if (scale == 0)
            return integerFormat;
        while (scaled.size() < scale) {
            lxw_format *f = workbook_add_format(wb);
            const QByteArray code = "0." + QByteArray(scaled.size() + 1, '0');
            format_set_num_format(f, code.constData());
            scaled.append(f);
        }
        return scaled.at(scale - 1);
    };

    const bool withTitle = m_showTitle && !Title().isEmpty();
    const int headerRow = withTitle ? 1 : 0;
    const int perSheet = g_maxSheetRows - headerRow - 1;
    const int sheets = std::max(1, (rows + perSheet - 1) / std::max(1, perSheet));
    QString sheetBase = Title();
    for (const QChar bad : QStringLiteral("[]:*?/\\"))
        sheetBase.replace(bad, QLatin1Char('_'));
    sheetBase = sheetBase.trimmed().left(24);
    if (sheetBase.startsWith(QLatin1Char('\'')) || sheetBase.endsWith(QLatin1Char('\'')))
        sheetBase.replace(QLatin1Char('\''), QLatin1Char('_'));
    if (sheetBase.isEmpty())
        sheetBase = QStringLiteral("Sheet");

    std::unique_ptr<QProgressDialog> progress;
    if (m_showProgress && rows > 0) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在导出到Excel文件……"), QStringLiteral("取消"), 0,
                                                     rows, DialogParent());
        progress->setObjectName(QStringLiteral("ktExportProgress"));
        progress->setWindowTitle(kExcelCaption);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(g_progressDelayMs);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }

    // The store behind the data set's rows, read directly for the columns
    // a CellReader knows; positions map to its rows through bookmarkAt.
    const RecordsetPtr rs = ds->Recordset();
    const RowStore &store = RecordsetAccess::store(*rs);
    std::vector<CellReader> readers;
    quint64 readersGeneration = 0;
    auto makeReaders = [&] {
        readers.clear();
        readers.reserve(size_t(cols.size()));
        for (const OutColumn &oc : cols)
            readers.emplace_back(oc, *ds, store);
        readersGeneration = store.valueGeneration;
    };
    makeReaders();
    std::vector<char> textBuffer;

    bool cancelled = false;
    lxw_error writeError = LXW_NO_ERROR;
    int rec = 1;
    for (int s = 0; s < sheets && !cancelled && writeError == LXW_NO_ERROR; ++s) {
        const QByteArray sheetName =
            (sheets == 1 ? sheetBase : QStringLiteral("%1 (%2)").arg(sheetBase).arg(s + 1)).toUtf8();
        lxw_worksheet *ws = workbook_add_worksheet(wb, sheetName.constData());
        if (!ws) {
            writeError = LXW_ERROR_CREATING_TMPFILE;
            break;
        }
        for (int c = 0; c < cols.size(); ++c) {
            // Grid pixels to the format's character widths (7 pixels a
            // character plus 5 of padding at the default font).
            const double chars = std::max(1.0, (cols[c].width - 5) / 7.0);
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), chars, nullptr);
        }
        const int first = rec;
        const int last = std::min(rows, first + perSheet - 1);
        worksheet_freeze_panes(ws, lxw_row_t(headerRow + 1), 0);
        worksheet_autofilter(ws, lxw_row_t(headerRow), 0, lxw_row_t(headerRow + std::max(0, last - first + 1)),
                             lxw_col_t(cols.size() - 1));
        if (withTitle)
            worksheet_write_string(ws, 0, 0, Title().toUtf8().constData(), titleFormat);
        for (int c = 0; c < cols.size(); ++c)
            worksheet_write_string(ws, lxw_row_t(headerRow), lxw_col_t(c), cols[c].title.toUtf8().constData(), bold);

        QByteArray utf8;
        for (; rec <= last; ++rec) {
            const lxw_row_t row = lxw_row_t(headerRow + 1 + (rec - first));
            // A record the data set no longer has (the list changed while
            // the progress window ran events) goes the general way.
            const qint64 bookmark = rs->bookmarkAt(rec);
            const bool inStore = bookmark >= 0;
            const quint32 storeRow = inStore ? quint32(bookmark) : 0;
            for (int c = 0; c < cols.size(); ++c) {
                const OutColumn &oc = cols[c];
                const lxw_col_t col = lxw_col_t(c);
                lxw_error e = LXW_NO_ERROR;
                CellReader &reader = readers[size_t(c)];
                const CellReader::Way way = inStore ? reader.way : CellReader::Way::General;
                if (way == CellReader::Way::Text) {
                    if (const char *text = storeTextUtf8(store, storeRow, oc.field, textBuffer))
                        e = worksheet_write_string(ws, row, col, text, nullptr);
                } else if (way == CellReader::Way::Integer) {
                    const Column &sc = store.cols[size_t(oc.field)];
                    if (!sc.nulls[storeRow])
                        e = worksheet_write_number(ws, row, col, double(qint64(sc.num[storeRow])), integerFormat);
                } else if (way == CellReader::Way::Coded) {
                    const QByteArray &text = reader.codedText(oc, store.cols[size_t(oc.field)], rec, storeRow, utf8);
                    if (!text.isEmpty())
                        e = worksheet_write_string(ws, row, col, text.constData(), nullptr);
                } else if (oc.coded) {
                    const QString text = oc.column->DisplayText(rec);
                    if (!text.isEmpty()) {
                        utf8 = text.toUtf8();
                        e = worksheet_write_string(ws, row, col, utf8.constData(), nullptr);
                    }
                } else {
                    const Variant v = ds->ValueAt(rec, oc.field);
                    if (v.isEmptyOrNull())
                        continue;
                    if (isTextType(oc.type) || oc.type == FieldType::Empty) {
                        if (oc.type == FieldType::Empty && v.isNumeric()) {
                            e = worksheet_write_number(ws, row, col, v.toDouble(), nullptr);
                        } else {
                            utf8 = v.toString().toUtf8();
                            e = worksheet_write_string(ws, row, col, utf8.constData(), nullptr);
                        }
                    } else if (oc.type == FieldType::Boolean) {
                        e = worksheet_write_boolean(ws, row, col, v.toBool() ? 1 : 0, nullptr);
                    } else if (isDateType(oc.type)) {
                        const double days = v.dateTimeDays();
                        if (days < kFirstSafeSerial) {
                            utf8 = Variant::formatDateTime(days).toUtf8();
                            e = worksheet_write_string(ws, row, col, utf8.constData(), nullptr);
                        } else {
                            const bool timeOfDay = days != std::floor(days) || oc.type == FieldType::Time;
                            e = worksheet_write_number(ws, row, col, days,
                                                       oc.type == FieldType::Date || !timeOfDay ? dateFormat
                                                                                                : dateTimeFormat);
                        }
                    } else if (isIntegerType(oc.type)) {
                        e = worksheet_write_number(ws, row, col, double(v.toInt()), integerFormat);
                    } else if (isNumericType(oc.type)) {
                        lxw_format *f = (oc.type == FieldType::Currency) ? scaledFormat(2)
                                        : (isBcdType(oc.type) || oc.scale > 0) ? scaledFormat(oc.scale)
                                                                               : nullptr;
                        e = worksheet_write_number(ws, row, col, v.toDouble(), f);
                    } else {
                        utf8 = v.toString().toUtf8();
                        e = worksheet_write_string(ws, row, col, utf8.constData(), nullptr);
                    }
                }
                if (e != LXW_NO_ERROR && e != LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
                    writeError = e;
                    break;
                }
            }
            if (writeError != LXW_NO_ERROR)
                break;
            if (progress && (rec & 4095) == 0) {
                progress->setValue(rec);
                if (progress->wasCanceled()) {
                    cancelled = true;
                    break;
                }
                // The events it ran may have set values, and with them a
                // column's storage: read the store afresh.
                if (store.valueGeneration != readersGeneration)
                    makeReaders();
            }
        }
    }
    const lxw_error closeError = workbook_close(wb);
    progress.reset();
    if (cancelled) {
        QFile::remove(part);
        return false;
    }
    if (writeError != LXW_NO_ERROR || closeError != LXW_NO_ERROR) {
        QFile::remove(part);
        const lxw_error e = writeError != LXW_NO_ERROR ? writeError : closeError;
        err = QStringLiteral("无法写入文件「%1」：%2").arg(path, QString::fromUtf8(lxw_strerror(e)));
        return false;
    }
    if (std::rename(partName.constData(), QFile::encodeName(path).constData()) != 0) {
        err = QStringLiteral("无法写入文件「%1」：%2").arg(path, lastOsError());
        QFile::remove(part);
        return false;
    }
    m_lastFile = path;
    return true;
}

}  // namespace kt
