#pragma once
// TSelectForm: the filter dialog of the list frame ("筛选条件设置"). The
// user sets up to ten conditions, one per row: a field (one of the grid's
// offered columns), an operator and a value. The frame fills the field
// boxes and the type tags before it shows the dialog and reads the rows
// after OK (TBaseListFrame::acFindExecute); the dialog itself knows no data
// set.
//
// Rows. Row N (1 to 10) is made of five controls found by their names:
// "zdN" the field box, "tjN" the operator box, "EditN" the text edit,
// "cEditN" the number edit, "dEditN" the date picker. Only the editor that
// fits the type of the row's field is shown. The dialog starts with row 1;
// "新增筛选项" (ToolButton1) shows one row more each time, up to ten, and
// grows the dialog by 30 pixels, keeping it centred where it was. Rows are
// never removed; what was typed into a row's editors stays when its field
// changes.
//
// Type tags. FFieldTypes holds "string", "number" or "date" per field item
// (entry i belongs to item i of every field box); FieldTypeTag makes the
// tag of a column from its field's data type and whether it has a value
// list.
//
// Not supported: removing a row, OR between rows, keeping conditions from
// one find to the next.

#include "dialogs/Base_DlgForm.h"
#include "ktlistframe_export.h"
#include "libraries/ktLib/Ktcalendar.h"
#include "libraries/ktLib/Ktctrls.h"
#include "platform/data/Recordset.h"
#include "platform/vcl/CurrEdit.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

#include <QString>
#include <QStringList>

namespace kt {

class KTLISTFRAME_EXPORT TSelectForm : public TBaseDialogForm {
    Q_OBJECT

public:
    enum : int { MaxRows = 10 };

    explicit TSelectForm(QWidget *parent = nullptr);
    ~TSelectForm() override;

    // ---- components (objectName = member name) ----
    TPanel *PanelMiddle = nullptr;
    TButton *ToolButton1 = nullptr;

    // Row N's controls, found by their names ("zd" + N, ...); null for a
    // row number outside 1..10.
    TktComboBoxValue *FieldBox(int row) const;
    TktComboBoxValue *OperatorBox(int row) const;
    TEdit *TextEdit(int row) const;
    TCurrencyEdit *NumberEdit(int row) const;
    TktbDateTimePicker *DatePicker(int row) const;

    // Rows shown (1 after creation, at most 10).
    int RowCount() const { return FRowCount; }
    // The type tag of each field item; the frame sets them before showing.
    const QStringList &FieldTypes() const { return FFieldTypes; }
    void SetFieldTypes(const QStringList &types) { FFieldTypes = types; }
    // The type tag of row N's chosen field; "string" when none is chosen.
    QString RowFieldType(int row) const;

    // The tag of a column: "date" for date and time fields; "number" for
    // the integer, floating-point and decimal fields without a value list;
    // "string" for all others (text, currency, word, Boolean, ..., and
    // numbers shown through a value list).
    static QString FieldTypeTag(FieldType type, bool hasValueList);

    // Rebuilds row N (decimal text "1" .. "10") for the type of its field.
    void SetupRow(const QString &row);

    void FormCreate() override;

public Q_SLOTS:
    void ToolButton1Click(QObject *Sender);
    void zd1Change(QObject *Sender);
    void zd2Change(QObject *Sender);
    void zd3Change(QObject *Sender);
    void zd4Change(QObject *Sender);
    void zd5Change(QObject *Sender);
    void zd6Change(QObject *Sender);
    void zd7Change(QObject *Sender);
    void zd8Change(QObject *Sender);
    void zd9Change(QObject *Sender);
    void zd10Change(QObject *Sender);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void buildRow(int row);
    template <class T>
    T *rowControl(const char *prefix, int row) const;

    int FRowCount = 1;
    QStringList FFieldTypes;
    bool FCentred = false;
};

}  // namespace kt
