#include "libraries/ktbeLib/Ktexportutils.h"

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
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QToolBar>

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kt {

namespace {

const QString kExcelCaption = QStringLiteral("导出到Excel文件");
const QString kPdfCaption = QStringLiteral("保存为PDF");
// Rows per sheet including its header (the format's limit).
int g_maxSheetRows = 1048576;
// A preview of more pages than this shows a wait window while it paints.
constexpr int kWaitPages = 20;
// How long an export or a print runs before its progress window appears.
int g_progressDelayMs = 600;
TRepPrintAction::PreviewRunner g_previewRunner;
TRepExportAction::SaveDialogRunner g_saveDialogRunner;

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
        o.coded = c->PickList().Count() > 0;
        o.title = c->Title()->Caption();
        o.width = c->Width();
        o.alignment = c->Alignment();
        out.append(o);
    }
    return out;
}

QString lastOsError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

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

QString TRepExportAction::ExportDirectory(bool *named)
{
    const QString dir = qEnvironmentVariable("KT_EXPORT_DIR");
    if (named)
        *named = !dir.isEmpty();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return {};
    return QDir(dir).absolutePath();
}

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
    if (s.isEmpty())
        s = fallback;
    // 255 bytes is the usual limit of one name; cut whole characters.
    const int room = 255 - int(suffix.toUtf8().size());
    while (s.toUtf8().size() > room && !s.isEmpty()) {
        s.chop(1);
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

void TRepExportExcel::SetMaxSheetRows(int rows) { g_maxSheetRows = rows < 3 ? 1048576 : rows; }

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

// ---------------------------------------------------------------------------
// TRepPrintAction

namespace {

constexpr double kMinMarginMm = 10.0;
constexpr double kMinFontPt = 10.0;

// The page layout of a printout: the title on the first line, the column
// headers on every page, rows below, the page number at the bottom.
// Measured in the printer's device pixels.
struct PrintLayout {
    QRect page;
    int titleHeight = 0;
    int headerHeight = 0;
    int footerHeight = 0;
    int rowHeight = 1;
    int rowsPerPage = 1;
    double scale = 1.0;  // grid pixels to device pixels for column widths
    QFont font, boldFont, titleFont;

    PrintLayout(QPrinter *printer, const QList<OutColumn> &cols, bool withTitle, const QFont &gridFont)
    {
        // At least 10 mm of paper on every side: what printers can reach
        // and what a binder or a hole punch leaves.
        const QMarginsF had = printer->pageLayout().margins(QPageLayout::Millimeter);
        const QMarginsF want(std::max(had.left(), kMinMarginMm), std::max(had.top(), kMinMarginMm),
                             std::max(had.right(), kMinMarginMm), std::max(had.bottom(), kMinMarginMm));
        if (want != had)
            printer->setPageMargins(want, QPageLayout::Millimeter);
        page = printer->pageLayout().paintRectPixels(printer->resolution());
        page.moveTo(0, 0);
        // The grid's face (Chinese and Latin alike, codes and dates as the
        // screen shows them), no smaller than the grid shows it nor than 10
        // points.
        font = gridFont;
        const double shown = gridFont.pixelSize() > 0 ? gridFont.pixelSize() * 72.0 / 96.0 : gridFont.pointSizeF();
        font.setPointSizeF(std::max(kMinFontPt, shown));
        boldFont = font;
        boldFont.setBold(true);
        titleFont = font;
        titleFont.setPointSizeF(14);
        titleFont.setBold(true);
        const QFontMetrics fm(font, printer);
        rowHeight = std::max(1, int(fm.height() * 1.5));
        headerHeight = rowHeight;
        footerHeight = rowHeight;
        titleHeight = withTitle ? int(QFontMetrics(titleFont, printer).height() * 1.8) : 0;
        const int body = page.height() - titleHeight - headerHeight - footerHeight;
        rowsPerPage = std::max(1, body / rowHeight);
        int total = 0;
        for (const OutColumn &c : cols)
            total += std::max(1, c.width);
        // Grid pixels at the screen's 96 per inch, shrunk to fit the page.
        scale = printer->resolution() / 96.0;
        if (total * scale > page.width())
            scale = double(page.width()) / std::max(1, total);
    }
    int pages(int rows) const { return std::max(1, (rows + rowsPerPage - 1) / rowsPerPage); }
};

void paintPage(QPainter &p, const PrintLayout &lay, const QList<OutColumn> &cols, const QString &title, int pageNo,
               int pageCount, int firstRec, int lastRec)
{
    int y = 0;
    if (lay.titleHeight > 0) {
        p.setFont(lay.titleFont);
        p.drawText(QRect(0, 0, lay.page.width(), lay.titleHeight), Qt::AlignCenter, title);
        y = lay.titleHeight;
    }
    auto drawRow = [&](int top, int height, const std::function<QString(const OutColumn &)> &text, bool header) {
        int x = 0;
        for (const OutColumn &c : cols) {
            const int w = std::max(1, int(c.width * lay.scale));
            const QRect cell(x, top, w, height);
            p.drawRect(cell);
            const int pad = std::max(2, int(3 * lay.scale));
            p.drawText(cell.adjusted(pad, 0, -pad, 0),
                       int(header ? Qt::AlignHCenter : (c.alignment & Qt::AlignHorizontal_Mask)) | Qt::AlignVCenter |
                           Qt::TextSingleLine,
                       text(c));
            x += w;
        }
    };
    p.setPen(QPen(Qt::black, 0));
    p.setFont(lay.boldFont);
    drawRow(y, lay.headerHeight, [](const OutColumn &c) { return c.title; }, true);
    y += lay.headerHeight;
    p.setFont(lay.font);
    for (int rec = firstRec; rec <= lastRec; ++rec, y += lay.rowHeight)
        drawRow(y, lay.rowHeight, [rec](const OutColumn &c) { return c.column->DisplayText(rec); }, false);
    p.drawText(QRect(0, lay.page.height() - lay.footerHeight, lay.page.width(), lay.footerHeight), Qt::AlignCenter,
               QStringLiteral("第 %1 页 / 共 %2 页").arg(pageNo).arg(pageCount));
}

}  // namespace

TRepPrintAction::TRepPrintAction(QObject *owner) : TRepExportAction(owner)
{
    SetOnExecute([this](QObject *) { PrintPreview(); });
}

TRepPrintAction::~TRepPrintAction() = default;

void TRepPrintAction::SetPreviewRunner(PreviewRunner runner) { g_previewRunner = std::move(runner); }

int TRepPrintAction::PageCount(QPrinter *printer) const
{
    TDBGridEh *grid = SourceGrid();
    const QList<OutColumn> cols = outColumns(grid);
    const int rows = cols.isEmpty() ? 0 : grid->DataSet()->RecordCount();
    return PrintLayout(printer, cols, !Title().isEmpty(), grid ? grid->font() : QFont()).pages(rows);
}

bool TRepPrintAction::Print(QPrinter *printer) const { return PaintPages(printer, true); }

bool TRepPrintAction::PaintPages(QPrinter *printer, bool withProgress) const
{
    if (!SourceComplete())
        return false;
    TDBGridEh *grid = SourceGrid();
    const QList<OutColumn> cols = outColumns(grid);
    const int rows = cols.isEmpty() ? 0 : grid->DataSet()->RecordCount();
    const PrintLayout lay(printer, cols, !Title().isEmpty(), grid ? grid->font() : QFont());
    const int pages = lay.pages(rows);
    if (!printer->docName().size())
        printer->setDocName(Title());
    // A long preview says how far it is in a wait window. Its events are run
    // once, before painting begins (the preview's old pages are still
    // whole then); later it is only repainted, as running events while the
    // preview's pages are being painted would repaint the preview from them.
    const bool wait = !withProgress && pages > kWaitPages && !WaitForm();
    if (wait) {
        ShowWaitForm(QStringLiteral("正在准备打印预览……"));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QPainter p;
    if (!p.begin(printer)) {
        if (wait)
            CloseWaitForm();
        return false;
    }
    // Thousands of pages take a while; the user sees how far it is and may
    // stop it.
    std::unique_ptr<QProgressDialog> progress;
    if (withProgress && pages > 1) {
        // Over a modal window when one is open (it would block a window
        // under it, and the cancel button with it).
        QWidget *over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : DialogParent();
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在准备打印页面……"), QStringLiteral("取消"), 0,
                                                     pages, over);
        progress->setObjectName(QStringLiteral("ktPrintProgress"));
        progress->setWindowTitle(QStringLiteral("打印"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(g_progressDelayMs);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }
    bool cancelled = false;
    for (int i = 0; i < pages; ++i) {
        if (progress) {
            progress->setValue(i);
            if (progress->wasCanceled()) {
                cancelled = true;
                break;
            }
        }
        if (wait && i % 10 == 0)
            ShowWaitForm(QStringLiteral("正在准备打印预览：第 %1 页 / 共 %2 页").arg(i + 1).arg(pages));
        if (i > 0)
            printer->newPage();
        const int first = i * lay.rowsPerPage + 1;
        const int last = std::min(rows, first + lay.rowsPerPage - 1);
        paintPage(p, lay, cols, Title(), i + 1, pages, first, last);
    }
    // No abort on cancel: the preview's engine frees its pages twice after
    // one, and the print engines here cannot withdraw a job anyway.
    p.end();
    if (wait)
        CloseWaitForm();
    return !cancelled;
}

bool TRepPrintAction::SavePdf(const QString &path, QString *error) const
{
    QString dummy;
    QString &err = error ? *error : dummy;
    err.clear();
    // Written beside the target and renamed over it when complete, so that
    // a failed or cancelled run leaves an earlier file as it was.
    const QString part = path + QStringLiteral(".part");
    {
        QFile probe(part);
        if (!probe.open(QIODevice::WriteOnly)) {
            err = QStringLiteral("无法写入文件「%1」：%2").arg(path, probe.errorString());
            return false;
        }
    }
    bool complete = false;
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(part);
        printer.setPageSize(QPageSize(QPageSize::A4));
        complete = Print(&printer);
    }  // the printer finishes the file when it goes
    if (!complete) {
        QFile::remove(part);
        return false;
    }
    if (QFileInfo(part).size() == 0) {
        QFile::remove(part);
        err = QStringLiteral("无法写入文件「%1」").arg(path);
        return false;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        err = QStringLiteral("无法写入文件「%1」：%2").arg(path, lastOsError());
        QFile::remove(part);
        return false;
    }
    return true;
}

QString TRepPrintAction::SavePdfFile() const
{
    const QString path = ChooseTarget(Title().isEmpty() ? QStringLiteral("打印") : Title(), QStringLiteral(".pdf"),
                                      kPdfCaption, QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return {};
    QString error;
    if (!SavePdf(path, &error)) {
        if (!error.isEmpty())
            ktMsgBox(explainLibraryWords(error), kPdfCaption, MB_ICONWARNING);
        return {};
    }
    ReportSaved(path, kPdfCaption, QStringLiteral("已保存为PDF文件"));
    return path;
}

void TRepPrintAction::PrintPreview()
{
    if (!SourceGrid() || !SourceComplete())
        return;
    if (!m_showPreview) {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dlg(&printer, DialogParent());
        if (dlg.exec() == QDialog::Accepted)
            Print(&printer);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(Title());
    QPrintPreviewDialog dlg(&printer, DialogParent());
    dlg.setObjectName(QStringLiteral("ktPrintPreview"));
    dlg.setWindowTitle(Title().isEmpty() ? QStringLiteral("打印预览") : QStringLiteral("打印预览 - %1").arg(Title()));
    // The preview paints without a progress window: the events its modal
    // loop would run repaint the preview from the pages being painted.
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *pr) { PaintPages(pr, false); });
    if (QToolBar *bar = dlg.findChild<QToolBar *>()) {
        bar->addSeparator();
        QAction *pdf = bar->addAction(QStringLiteral("保存为PDF"));
        pdf->setObjectName(QStringLiteral("actSavePdf"));
        pdf->setToolTip(QStringLiteral("把全部页面保存为PDF文件"));
        connect(pdf, &QAction::triggered, this, [this] { SavePdfFile(); });
    }
    if (g_previewRunner)
        g_previewRunner(&dlg);
    else
        dlg.exec();
}

}  // namespace kt
