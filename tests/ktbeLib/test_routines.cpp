/*
 * Checks the helpers that carry data between XML text, variants and recordsets. TXMLOperator
 * builds and reads small parameter and result documents, and GetVarValue turns constants into the
 * variants that such calls take. XmlToRecordSet turns a persisted ADO rowset into a recordset, in
 * which TpsADOData then finds records by key and from which GetFieldValue reads. The rowset in
 * kSubjects is the common input of the later tests; each parses it anew, so moving the cursor in
 * one does not affect another.
 */
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/KtLibUtils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "libraries/ktbeLib/Psadodb.h"
#include "platform/data/RowsetXml.h"
#include "platform/data/TADODataSet.h"

#include <QDate>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace kt;

// Readable failure output for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// ---- TXMLOperator ----

TEST(TXMLOperator, SetElementSetsRootAttributesAndReplaces)
{
    TXMLOperator x(QStringLiteral("<Params/>"));
    // An empty path means the root element. Names and values pair up by position.
    x.SetElement(QString(), {"FundID", "ywlb"}, {Variant("1001"), Variant(3)}, QString(), 0);
    EXPECT_EQ(x.XML(), QStringLiteral("<Params FundID=\"1001\" ywlb=\"3\"/>"));
    x.SetElement(QString(), {"FundID", "L_SCLB"}, {Variant(2002), Variant(qint64(-7))});
    EXPECT_EQ(x.XML(), QStringLiteral("<Params FundID=\"2002\" ywlb=\"3\" L_SCLB=\"-7\"/>"))
        << "replaced in place, new ones appended, integers in decimal";
    // Attributes hold text only: the integer 2002 comes back as "2002", not as a number.
    EXPECT_EQ(x.GetElementAttr(QString(), QStringLiteral("FundID"), 0), Variant("2002"));
    EXPECT_EQ(x.GetElementAttr(QString(), QStringLiteral("ywlb")), Variant("3"));
    const Variant missing = x.GetElementAttr(QString(), QStringLiteral("Nope"));
    // A missing attribute reads as an empty text and not as NULL, so a caller can't tell it from
    // an attribute that is present but empty.
    EXPECT_TRUE(missing.isText());
    EXPECT_EQ(missing.toString(), QString());
    EXPECT_EQ(QString::fromUtf8(x.Document().document_element().name()), QStringLiteral("Params"));
}

TEST(TXMLOperator, ValuesOfEveryKind)
{
    TXMLOperator x(QStringLiteral("<param/>"));
    // The last value is a day count from 1899-12-30, day zero of these dates. With no fraction in
    // it, only the date is written, without a time.
    x.SetElement(QString(), {"i", "d", "n", "e", "b", "t"},
                 {Variant(42), Variant(2.5), Variant::null(), Variant(), Variant(true),
                  Variant::fromDateTime(QDate(1899, 12, 30).daysTo(QDate(2026, 5, 10)))});
    EXPECT_EQ(x.GetElementAttr("", "i"), Variant("42"));
    EXPECT_EQ(x.GetElementAttr("", "d"), Variant("2.5"));
    // NULL and the empty variant both become an empty attribute, so the difference between them is
    // lost in the XML.
    EXPECT_EQ(x.GetElementAttr("", "n"), Variant(""));
    EXPECT_EQ(x.GetElementAttr("", "e"), Variant(""));
    EXPECT_EQ(x.GetElementAttr("", "t"), Variant("2026-05-10"));
    // Only asks that something is written; how a Boolean is spelled is left open.
    EXPECT_FALSE(x.GetElementAttr("", "b").toString().isEmpty());
}

TEST(TXMLOperator, EscapingAndChineseTextThroughTheDom)
{
    TXMLOperator x(QStringLiteral("<Params/>"));
    const QString nasty = QStringLiteral(u"A&B \"q\" 'a' <x> 销售商科目");
    x.SetElement("", {"VC_JGMC"}, {Variant(nasty)});
    const QString xml = x.XML();
    EXPECT_TRUE(xml.contains(QStringLiteral("&amp;"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("&quot;q&quot;"))) << xml.toStdString();
    // Stops before the closing bracket, so the test holds whether or not ">" is escaped.
    EXPECT_TRUE(xml.contains(QStringLiteral("&lt;x"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral(u"销售商科目")));
    EXPECT_EQ(x.GetElementAttr("", "VC_JGMC"), Variant(nasty));

    // The text parses back to the same value, also from the UTF-8 bytes.
    TXMLOperator back(xml);
    EXPECT_EQ(back.GetElementAttr("", "VC_JGMC"), Variant(nasty));
    EXPECT_EQ(QString::fromUtf8(x.XMLUtf8()), xml);
    // Parses the bytes with pugixml itself, so an error that TXMLOperator made alike in writing
    // and reading would still show.
    pugi::xml_document doc;
    const QByteArray utf8 = x.XMLUtf8();
    ASSERT_TRUE(doc.load_buffer(utf8.constData(), size_t(utf8.size())));
    EXPECT_EQ(QString::fromUtf8(doc.document_element().attribute("VC_JGMC").value()), nasty);
}

TEST(TXMLOperator, ReadsResultDocumentsAndPaths)
{
    TXMLOperator x(QStringLiteral("<Result Code=\"-1\" Msg=\"&#x9519;&#x8BEF; &amp; more\"><Item Name=\"n\"/></Result>"));
    EXPECT_EQ(x.GetElementAttr("", "Code"), Variant("-1"));
    // The character references are resolved on reading, so the caller gets plain text.
    EXPECT_EQ(x.GetElementAttr("", "Msg"), Variant(QStringLiteral(u"错误 & more")));
    EXPECT_EQ(x.GetElementAttr("Item", "Name"), Variant("n"));
    // A path whose first step is already missing reads as an empty text and does not throw.
    EXPECT_EQ(x.GetElementAttr("Missing/Deeper", "Name"), Variant(""));
    // Item exists and Sub does not: the missing last step is created under it. The fourth argument
    // becomes the element's text, escaped like an attribute value.
    x.SetElement("Item/Sub", {"v"}, {Variant(1)}, QStringLiteral("text & more"));
    EXPECT_EQ(x.GetElementAttr("Item/Sub", "v"), Variant("1"));
    EXPECT_TRUE(x.XML().contains(QStringLiteral("<Sub v=\"1\">text &amp; more</Sub>"))) << x.XML().toStdString();
}

TEST(TXMLOperator, BadInputIsRefusedClearly)
{
    EXPECT_THROW(TXMLOperator{QStringLiteral("<Params")}, XmlOperatorError);
    EXPECT_THROW(TXMLOperator{QString()}, XmlOperatorError);
    try {
        TXMLOperator bad(QStringLiteral("<a><b></a>"));
        FAIL();
    } catch (const XmlOperatorError &e) {
        // The message has to say where in the text parsing stopped.
        EXPECT_TRUE(e.message().contains(QStringLiteral("offset"))) << e.what();
    }
    // A DOCTYPE is not read: its entity does not expand.
    TXMLOperator doc(QStringLiteral("<!DOCTYPE p [<!ENTITY e \"boom\">]><p a=\"x\"/>"));
    EXPECT_EQ(doc.GetElementAttr("", "a"), Variant("x"));

    TXMLOperator x(QStringLiteral("<Params/>"));
    // Two names with one value: the call is refused as a whole, though "a" could have been set.
    EXPECT_THROW(x.SetElement("", {"a", "b"}, {Variant(1)}), XmlOperatorError);
    EXPECT_THROW(x.SetElement("", {"bad name"}, {Variant(1)}), XmlOperatorError);
    // Written unchecked, this name would end its own attribute and start another.
    EXPECT_THROW(x.SetElement("", {"x\"=1 y"}, {Variant(1)}), XmlOperatorError);
    // Holds after three refused calls, so names and counts must be checked before the first
    // attribute is written.
    EXPECT_EQ(x.XML(), QStringLiteral("<Params/>")) << "nothing half-written";
}

// ---- GetVarValue ----

TEST(GetVarValue, ConstantsBecomeVariants)
{
    EXPECT_EQ(GetVarValue(5).kind(), Variant::Kind::Integer);
    EXPECT_EQ(GetVarValue(2.5), Variant(2.5));
    EXPECT_EQ(GetVarValue(QStringLiteral("x")), Variant("x"));
    EXPECT_EQ(GetVarValue("y"), Variant("y"));
    EXPECT_EQ(GetVarValue(true), Variant(true));
    EXPECT_EQ(GetVarValue(Variant::null()).kind(), Variant::Kind::Null);
    // An invalid QVariant, one without a type, counts as NULL.
    EXPECT_TRUE(GetVarValue(QVariant()).isNull());
    EXPECT_EQ(GetVarValue(QVariant(7)), Variant(7));
    EXPECT_EQ(GetVarValue(QVariant(QStringLiteral("t"))), Variant("t"));
    EXPECT_EQ(GetVarValue(QVariant(QDate(1900, 1, 1))).kind(), Variant::Kind::DateTime);
    // 1899-12-31 is day 1 and six o'clock is a quarter of a day, hence 1.25.
    EXPECT_DOUBLE_EQ(GetVarValue(QVariant(QDateTime(QDate(1899, 12, 31), QTime(6, 0)))).dateTimeDays(), 1.25);
    // A list is converted element by element, which gives the form that a key of several fields
    // takes in Locate.
    EXPECT_EQ(GetVarValue(QVariant(QVariantList{QVariant("A"), QVariant(1)})),
              Variant(QList<Variant>{Variant("A"), Variant(1)}));
}

// ---- XmlToRecordSet ----

namespace {

// A distributor-subject result as the server sends it: ADO persisted XML.
const char kSubjects[] =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"
    " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>"
    "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
    "<s:AttributeType name='VC_JGID' rs:number='1'><s:datatype dt:type='string' dt:maxLength='20'/></s:AttributeType>"
    "<s:AttributeType name='L_ZTBH' rs:number='2'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>"
    "<s:AttributeType name='VC_JGMC' rs:number='3' rs:maybenull='true'><s:datatype dt:type='string' dt:maxLength='100'/></s:AttributeType>"
    "<s:AttributeType name='L_SCLB' rs:number='4'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>"
    "<s:AttributeType name='VC_CODE' rs:number='5'><s:datatype dt:type='string' dt:maxLength='30'/></s:AttributeType>"
    "<s:extends type='rs:rowbase'/></s:ElementType></s:Schema>"
    "<rs:data>"
    "<z:row VC_JGID='A01' L_ZTBH='1001' VC_JGMC='&#x534E;&#x590F;&#x57FA;&#x91D1;' L_SCLB='1' VC_CODE='2201.01'/>"
    "<z:row VC_JGID='A02' L_ZTBH='1001' L_SCLB='0' VC_CODE='2201.02'/>"
    "<z:row VC_JGID='A01' L_ZTBH='1002' VC_JGMC='B &amp; C' L_SCLB='2' VC_CODE='2201.03'/>"
    "<z:row VC_JGID='a01' L_ZTBH='1001' VC_JGMC='lower' L_SCLB='2' VC_CODE='2201.04'/>"
    "</rs:data></xml>";

}  // namespace

TEST(XmlToRecordSet, RowsOfARealResult)
{
    QString error;
    const RecordsetPtr rs = XmlToRecordSet(QByteArrayView(kSubjects), &error);
    ASSERT_TRUE(rs) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(rs->recordCount(), 4);
    EXPECT_EQ(rs->fieldCount(), 5);
    rs->moveFirst();
    EXPECT_EQ(rs->value("VC_JGMC"), Variant(QStringLiteral(u"华夏基金")));
    // The schema declares the field as an int, so the attribute text '1001' becomes an integer.
    EXPECT_EQ(rs->value("L_ZTBH"), Variant(1001));
    rs->moveNext();
    EXPECT_TRUE(rs->value("VC_JGMC").isNull()) << "missing attribute is NULL";

    RecordsetPtr out;
    EXPECT_TRUE(XmlToRecordSet(QByteArrayView(kSubjects), out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->recordCount(), 4);
    // The QString form takes the same document as text instead of bytes.
    EXPECT_EQ(XmlToRecordSet(QString::fromUtf8(kSubjects))->recordCount(), 4);
}

TEST(XmlToRecordSet, NullWhenThereIsNoRowset)
{
    for (const char *text : {"<Result/>", "", "<Result Code='0'><Item/></Result>"}) {
        // Starts with an old error and a live recordset, to show that the call clears both and
        // does not merely leave them alone.
        QString error = QStringLiteral("stale");
        RecordsetPtr out = Recordset::create();
        EXPECT_FALSE(XmlToRecordSet(QByteArrayView(text), out, &error)) << text;
        EXPECT_FALSE(out) << text;
        // No recordset with an empty error means that the document has no rowset, which is a
        // normal answer. Malformed XML also gives no recordset, but with a reason; callers tell
        // the two apart by the error text.
        EXPECT_TRUE(error.isEmpty()) << text << ": " << error.toStdString();
    }
}

TEST(XmlToRecordSet, MalformedResultGivesNullAndTheReason)
{
    QString error;
    EXPECT_FALSE(XmlToRecordSet(QByteArrayView("<xml><s:Schema"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A buffer handed over is parsed where it lies and answers what the
// read-only form answers, for each kind of input.
TEST(XmlToRecordSet, HandedOverBufferAnswersLikeTheReadOnlyForm)
{
    // The two leading bytes announce little-endian UTF-16. utf16() gives the units in the
    // machine's own order, so the two agree on a little-endian machine. The QByteArray copies the
    // bytes before the temporary string is gone.
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2) +
        QByteArray(reinterpret_cast<const char *>(QString::fromUtf8(kSubjects).utf16()),
                   qsizetype(QString::fromUtf8(kSubjects).size() * 2));
    const struct {
        const char *what;
        QByteArray text;
        int rows;  // -1: no recordset
        bool error;
    } cases[] = {
        {"UTF-8 result", QByteArray(kSubjects), 4, false},
        {"with a byte-order mark", QByteArray("\xEF\xBB\xBF") + kSubjects, 4, false},
        {"UTF-16 result", utf16, 4, false},
        {"no rowset", QByteArray("<Result/>"), -1, false},
        {"empty", QByteArray(), -1, false},
        {"malformed", QByteArray("<xml><s:Schema"), -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString viewError, ownedError;
        const RecordsetPtr byView = XmlToRecordSet(QByteArrayView(c.text), &viewError);
        QByteArray owned = c.text;
        // The copy shares its data with c.text until now. The parser may write into a buffer
        // handed over to it, and c.text is still needed for the text form below.
        owned.detach();
        const RecordsetPtr inPlace = XmlToRecordSet(std::move(owned), &ownedError);
        EXPECT_TRUE(owned.isEmpty()) << "the buffer is spent";
        EXPECT_EQ(ownedError.isEmpty(), !c.error);
        EXPECT_EQ(ownedError, viewError);
        // ASSERT and not EXPECT, since the pointers are followed below.
        ASSERT_EQ(bool(inPlace), c.rows >= 0);
        ASSERT_EQ(bool(byView), c.rows >= 0);
        // The same document as text (the result Variant's form), handed
        // over; UTF-16 input is already text, so only the UTF-8 cases.
        RecordsetPtr fromText;
        if (!c.text.startsWith("\xFF\xFE")) {
            QString text = QString::fromUtf8(c.text);
            QString textError;
            fromText = XmlToRecordSet(std::move(text), &textError);
            EXPECT_TRUE(text.isEmpty()) << "the text is released";
            EXPECT_EQ(textError, viewError);
            ASSERT_EQ(bool(fromText), c.rows >= 0);
        }
        if (!inPlace)
            continue;
        ASSERT_EQ(inPlace->recordCount(), c.rows);
        if (fromText) {
            ASSERT_EQ(fromText->recordCount(), c.rows);
        }
        // Positions count from 1 and fields from 0. The read-only form is the reference for the
        // two others.
        for (int p = 1; p <= c.rows; ++p)
            for (int f = 0; f < inPlace->fieldCount(); ++f) {
                EXPECT_EQ(inPlace->valueAt(p, f), byView->valueAt(p, f)) << "row " << p << " field " << f;
                if (fromText) {
                    EXPECT_EQ(fromText->valueAt(p, f), byView->valueAt(p, f)) << "text, row " << p << " field " << f;
                }
            }
    }
}

TEST(XmlToRecordSet, RealAdoFileLoads)
{
    // KT_FIXTURES_DIR is a string literal defined by the build, joined here to the rest of the
    // path.
    QFile f(QStringLiteral(KT_FIXTURES_DIR "/ado/numbers.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << KT_FIXTURES_DIR;
    QString error;
    // The bytes from readAll() live only until the end of this statement, and the recordset is
    // read after it, so it must not refer to them.
    const RecordsetPtr rs = XmlToRecordSet(QByteArrayView(f.readAll()), &error);
    ASSERT_TRUE(rs) << error.toStdString();
    EXPECT_EQ(rs->recordCount(), 6);
    EXPECT_GE(rs->fieldIndex("AMOUNT"), 0);
}

// ---- TpsADOData ----

TEST(TpsADOData, LocateWithTwoFieldKey)
{
    QObject owner;
    // The owner becomes the QObject parent and deletes the object, so the test does not.
    TpsADOData *ado = TpsADOData::Create(&owner);
    EXPECT_EQ(ado->parent(), &owner);
    // The space after the comma is dropped. A semicolon also separates names, as at the end of
    // this test.
    ado->SetIndexFields(QStringLiteral("VC_JGID, L_ZTBH"));
    EXPECT_EQ(ado->IndexFields(), QStringList({"VC_JGID", "L_ZTBH"}));
    EXPECT_FALSE(ado->Locate(Variant(QList<Variant>{Variant("A01"), Variant(1001)}), 1)) << "no recordset yet";

    const RecordsetPtr rs = XmlToRecordSet(QByteArrayView(kSubjects));
    ASSERT_TRUE(rs);
    ado->SetRecordset(rs);
    EXPECT_EQ(ado->Recordset(), rs);

    struct Case {
        Variant key;
        bool found;
        const char *code;  // VC_CODE of the record made current
    };
    // The order matters: a failed search leaves the cursor where it was, so the last three cases
    // still read 2201.02 from the fourth. Text compares by case (A01 against a01) and numbers by
    // value (1001.0 finds 1001). A key with fewer values than index fields finds nothing.
    const Case cases[] = {
        {Variant(QList<Variant>{Variant("A01"), Variant(1002)}), true, "2201.03"},
        {Variant(QList<Variant>{Variant("A01"), Variant(1001)}), true, "2201.01"},
        {Variant(QList<Variant>{Variant("a01"), Variant(1001)}), true, "2201.04"},
        {Variant(QList<Variant>{Variant("A02"), Variant(1001.0)}), true, "2201.02"},
        {Variant(QList<Variant>{Variant("A02"), Variant(1002)}), false, "2201.02"},
        {Variant(QList<Variant>{Variant("A01")}), false, "2201.02"},
        {Variant("A01"), false, "2201.02"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ado->Locate(c.key, TpsADOData::loExact), c.found) << c.key.toString().toStdString();
        // Reads from rs and not from ado: Locate moves the cursor of the recordset it was given,
        // not of a copy.
        EXPECT_EQ(TpsADOData::GetFieldValue(*rs, QStringLiteral("VC_CODE")), Variant(c.code))
            << c.key.toString().toStdString();
    }
    ASSERT_TRUE(ado->Locate(Variant(QList<Variant>{Variant("A02"), Variant(1001)})));
    // The record A02 has no VC_JGMC, so the field is NULL. A field or recordset that does not
    // exist gives an empty variant instead, as checked below.
    EXPECT_TRUE(TpsADOData::GetFieldValue(*rs, QStringLiteral("VC_JGMC")).isNull());
    EXPECT_EQ(TpsADOData::GetFieldValue(rs, QStringLiteral("L_SCLB")), Variant(0));
    EXPECT_TRUE(TpsADOData::GetFieldValue(*rs, QStringLiteral("NoSuchField")).isEmpty());
    EXPECT_TRUE(TpsADOData::GetFieldValue(RecordsetPtr(), QStringLiteral("L_SCLB")).isEmpty());

    ado->SetIndexFields(QStringLiteral("VC_JGID;NoSuchField"));
    // One unknown index field makes the search fail, even though the other exists.
    EXPECT_FALSE(ado->Locate(Variant(QList<Variant>{Variant("A01"), Variant(1)})));
}

TEST(TpsADOData, SingleKeyPartialSearchAndFieldFromDataSet)
{
    const RecordsetPtr rs = XmlToRecordSet(QByteArrayView(kSubjects));
    ASSERT_TRUE(rs);
    TpsADOData ado(nullptr);
    ado.SetRecordset(rs);
    ado.SetIndexFields(QStringLiteral("VC_CODE"));
    EXPECT_TRUE(ado.Locate(Variant("2201.03")));
    // Field 1 is L_ZTBH, counted from 0, and 1002 belongs to the record 2201.03 that was just
    // found.
    EXPECT_EQ(TpsADOData::GetFieldValue(*rs, 1), Variant(1002));
    // All four codes begin with "2201.0", so it matches as a prefix but never as a whole value.
    EXPECT_TRUE(ado.Locate(Variant("2201.0"), TpsADOData::loPartial));
    EXPECT_FALSE(ado.Locate(Variant("2201.0"), TpsADOData::loExact));

    TADODataSet ds;
    ds.SetRecordset(rs);
    ds.Last();
    // Last() put the data set on the fourth record, and the field reads from the current one.
    EXPECT_EQ(TpsADOData::GetFieldValue(ds.FieldByName("VC_CODE")), Variant("2201.04"));
    // The cast picks the overload for fields; a bare nullptr would not say which pointer is meant.
    EXPECT_TRUE(TpsADOData::GetFieldValue(static_cast<const TField *>(nullptr)).isEmpty());
}
