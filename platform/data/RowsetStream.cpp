#include "platform/data/RowsetStream.h"

#include "platform/data/RecordsetInternal.h"
#include "platform/data/RowsetReader.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <utility>

namespace kt::rowset {

using detail::Reader;

namespace {

constexpr QByteArrayView kDataStart("<rs:data>");
constexpr QByteArrayView kDataEnd("</rs:data>");
constexpr QByteArrayView kClose("</rs:data></xml>");
// Text that has not shown the start of the rows by then is read whole.
constexpr qsizetype kLongestHead = 1 << 20;

bool blank(QByteArrayView t)
{
    for (const char c : t)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

void add(Reader::PastCounts &sum, const Reader::PastCounts &c)
{
    if (!sum.ignoredAttributes && c.ignoredAttributes) {
        sum.firstIgnored = c.firstIgnored;
        sum.firstIgnoredRow = c.firstIgnoredRow;
    }
    sum.ignoredAttributes += c.ignoredAttributes;
    sum.skippedChildren += c.skippedChildren;
    sum.warnings += c.warnings;
}

}  // namespace

namespace detail {

bool Reader::appendPlainRows(const char *begin, const char *end, Recordset &into, qint64 rowsBefore,
                             const char **stop)
{
    m_rowNumber = rowsBefore;
    RowStore &st = RecordsetAccess::store(into);
    m_doc.reset();
    m_buf = begin;
    m_bufSize = size_t(end - begin);
    m_tailBase = -1;
    const char *p = begin;
    for (;;) {
        const char *here = p;
        std::string_view name;
        const char *at = nullptr;
        const Tok t = nextMarkup(&p, end, &name, &at);
        if (t == Tok::Eof) {
            *stop = end;
            return true;
        }
        if (t != Tok::Empty || !isPlainRowName(name)) {
            *stop = at ? at : here;
            return true;
        }
        switch (readPlainRow(at, p, name.size(), st)) {
        case Plain::Read:
            continue;
        case Plain::Unusual:
            *stop = at;
            return true;
        case Plain::Failed:
            *stop = at;
            return false;
        }
    }
}

}  // namespace detail

struct RowsetStreamReader::Private {
    // Head: waiting for the schema. Rows: reading runs of rows. Gather:
    // the rest is kept for the end, behind the schema. Whole: all of the
    // text is kept and read whole at the end. Failed and Finished: done.
    enum class State { Head, Rows, Gather, Whole, Failed, Finished };
    State state = State::Head;
    QByteArray text;  // what has not been read yet
    QByteArray head;  // the text up to and including the start of rs:data
    RecordsetPtr rs;
    qint64 rowNumber = 0;
    Reader::PastCounts past;
    // The reader of the first run, kept: its scanner reads the plain rows
    // of the runs after it without a parse.
    std::unique_ptr<QByteArray> scannerDoc;
    std::unique_ptr<Reader> scanner;
    QString error;
    qint64 fed = 0;  // bytes of text taken

    // Many pieces read leave many freed blocks with the allocator; a long
    // text's are given back, or the loaded list keeps far more than its
    // own size resident.
    void trimHeap() const
    {
#ifdef __GLIBC__
        if (fed > (16 << 20))
            malloc_trim(0);
#endif
    }

    void fail(const QString &e)
    {
        state = State::Failed;
        error = e;
        text = QByteArray();
    }

    void readHead()
    {
        if (text.size() < 5)
            return;
        if (!text.startsWith("<xml ")) {
            state = State::Whole;
            return;
        }
        const qsizetype at = text.indexOf(kDataStart);
        if (at < 0) {
            if (text.size() > kLongestHead)
                state = State::Whole;
            return;
        }
        QByteArray h = text.left(at + kDataStart.size());
        QByteArray doc = h + kClose.toByteArray();
        Reader r(doc);
        ReadResult res = r.run();
        // A schema that the reader remarks on is left to the whole text,
        // so that no remark is made twice.
        if (!res.ok() || !res.recordset || !res.warnings.isEmpty() || res.recordset->recordCount() != 0) {
            state = State::Whole;
            return;
        }
        rs = std::move(res.recordset);
        head = std::move(h);
        text.remove(0, head.size());
        state = State::Rows;
    }

    void readRows()
    {
        qsizetype cut = text.lastIndexOf('\n') + 1;
        const qsizetype end = text.indexOf(kDataEnd);
        if (end >= 0)
            cut = end;  // the closing tags and what follows them wait for the end
        if (cut <= 0)
            return;
        qsizetype from = 0;
        if (scanner) {
            const char *stop = nullptr;
            if (!scanner->appendPlainRows(text.constData(), text.constData() + cut, *rs, rowNumber, &stop)) {
                fail(scanner->scannedError());
                return;
            }
            rowNumber = scanner->rowNumber();
            from = stop - text.constData();
        }
        const QByteArrayView run(text.constData() + from, cut - from);
        if (!blank(run)) {
            auto doc = std::make_unique<QByteArray>();
            doc->reserve(head.size() + run.size() + kClose.size());
            doc->append(head).append(run).append(kClose);
            auto r = std::make_unique<Reader>(*doc);
            bool touched = false;
            const ReadResult res = r->runInto(*rs, rowNumber, &touched);
            if (!res.ok()) {
                if (touched)
                    fail(res.error);
                else
                    state = State::Gather;  // read with the rest, at the end
                return;
            }
            rowNumber = r->rowNumber();
            if (!scanner) {
                scanner = std::move(r);
                scannerDoc = std::move(doc);
            } else {
                add(past, r->pastCounts());
            }
        }
        text.remove(0, cut);
    }
};

RowsetStreamReader::RowsetStreamReader() : d(std::make_unique<Private>()) {}

RowsetStreamReader::~RowsetStreamReader() = default;

bool RowsetStreamReader::feed(QByteArrayView piece)
{
    return feed(QByteArray(piece.data(), piece.size()));
}

bool RowsetStreamReader::feed(QByteArray &&piece)
{
    using State = Private::State;
    if (d->state == State::Failed)
        return false;
    if (d->state == State::Finished)
        return true;
    d->fed += piece.size();
    if (d->text.isEmpty())
        d->text = std::move(piece);
    else
        d->text.append(piece);
    if (d->state == State::Head)
        d->readHead();
    if (d->state == State::Rows)
        d->readRows();
    return d->state != State::Failed;
}

ReadResult RowsetStreamReader::finish()
{
    using State = Private::State;
    ReadResult res;
    switch (d->state) {
    case State::Failed:
        res.error = d->error;
        return res;
    case State::Finished:
        res.error = QStringLiteral("the text was read already");
        return res;
    case State::Head:
    case State::Whole:
        d->state = State::Finished;
        res = readInPlace(d->text);
        d->text = QByteArray();
        d->rs = res.recordset;
        d->trimHeap();
        return res;
    case State::Rows:
    case State::Gather:
        break;
    }
    d->state = State::Finished;
    QByteArray doc = std::exchange(d->head, QByteArray());
    doc.append(d->text);
    d->text = QByteArray();
    Reader r(doc);
    bool touched = false;
    res = r.runInto(*d->rs, d->rowNumber, &touched);
    if (d->scanner)
        add(d->past, d->scanner->pastCounts());
    d->scanner.reset();
    d->scannerDoc.reset();
    doc = QByteArray();
    d->trimHeap();
    if (!res.ok()) {
        d->error = res.error;
        res.offset = -1;
        return res;
    }
    add(d->past, r.pastCounts());
    res.recordset = d->rs;
    res.warnings = Reader::warningsOf(d->past);
    return res;
}

RecordsetPtr RowsetStreamReader::recordset() const
{
    return d->rs;
}

QString RowsetStreamReader::error() const
{
    return d->error;
}

}  // namespace kt::rowset
