#pragma once
// TBaseDialogForm: the base of the module's modal dialogs.
//
// It brings the common header (PanelHead with a description line and the
// line under it) and footer (PanelFoot with OK and Cancel carrying their
// glyphs), the host's skin, a tab order that follows the controls' places on
// the form, read-only modes for one control, a list of controls or the whole
// dialog, the required-field check that names a missing field after the
// label to its left, and the loading of one record into the dialog's
// controls. It holds no business data and calls no business method.
//
// Creation. The class library runs a form's OnCreate after the whole chain
// of constructors; C++ cannot call a virtual function that late from a
// constructor, so a dialog is made with Create<T>(...), which constructs it
// and then runs FormCreate() once. A dialog built with plain new runs
// FormCreate() on its first show, or when ensureCreated() is called.
// A derived dialog's FormCreate and FormShow run the base handler first.
//
// Showing. ShowModal() runs the modal loop (QDialog::exec) and answers the
// modal result (mrOk, mrCancel, ...). A dialog without a parent is centred
// on the application's main window (the first QMainWindow shown, else the
// first ordinary window shown), whichever window is active. Tests that must drive a dialog without
// a modal loop install a ModalRunner, which then takes exec's place.
//
// Key preview. FormKeyPress is bound by no dialog of the module. A dialog
// that wants its behaviour (Enter moves to the next control, the five
// characters that XML escapes cannot be typed into edits) switches
// KeyPreview on and sets OnKeyPress to it.
//
// Read-only walk. SetAllReadOnly reaches the controls inside panels, group
// boxes, frames and splitters, on every page of tab, stacked and tool-box
// controls (the hidden ones too) and inside scroll areas; the pages stay
// switchable.
//
// Not supported: making a dialog editable again after SetAllReadOnly, MDI
// form styles, scaling to the screen's pixels per inch.

#include "ktdialogs_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>
#include <utility>

namespace kt {

enum TFormBorderStyle : int { bsNone = 0, bsSingle = 1, bsSizeable = 2, bsDialog = 3, bsToolWindow = 4,
                              bsSizeToolWin = 5 };
enum TFormStyle : int { fsNormal = 0, fsMDIChild = 1, fsMDIForm = 2, fsStayOnTop = 3 };

// A key-press handler: the typed character by reference; setting it to
// QChar() drops the key.
using TKeyPressEvent = std::function<void(QObject *sender, QChar &key)>;

class KTDIALOGS_EXPORT TBaseDialogForm : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(int FormStyle READ FormStyle WRITE SetFormStyle)
    Q_PROPERTY(bool KeyPreview READ KeyPreview WRITE SetKeyPreview)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)

public:
    explicit TBaseDialogForm(QWidget *parent = nullptr);
    ~TBaseDialogForm() override;

    // Constructs a dialog and runs its FormCreate.
    template <class T, class... A>
    static T *Create(A &&...args)
    {
        T *form = new T(std::forward<A>(args)...);
        form->ensureCreated();
        return form;
    }
    // Runs FormCreate unless it ran already.
    void ensureCreated();
    bool created() const { return m_created; }

    // ---- components (objectName = member name) ----
    TPanel *PanelFoot = nullptr;
    TBitBtn *BBtnOK = nullptr;
    TBitBtn *BBtnCancel = nullptr;
    TPanel *PanelHead = nullptr;
    TImage *ImageTool = nullptr;
    TLabel *LabelTitle = nullptr;
    TLabel *LabelDesc = nullptr;
    TImage *imgbg = nullptr;
    TBevel *Bevel1 = nullptr;
    TBevel *Bevel2 = nullptr;
    TLabel *lblSubTitleBottomLine = nullptr;

    // ---- form settings ----
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &c) { setWindowTitle(c); }
    // bsDialog: fixed size, no minimise and maximise boxes; bsSizeable:
    // resizable.
    int BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(int style);
    int FormStyle() const { return m_formStyle; }
    void SetFormStyle(int style);
    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool on);
    // The client area's size (the dialog has no menu or frame of its own).
    void SetClientSize(int width, int height);

    // The key-press handler that sees keys first while KeyPreview is on.
    TKeyPressEvent OnKeyPress;

    // ---- modal showing ----
    int ShowModal();
    int ModalResult() const { return result(); }
    // Ends the modal loop with the result (mrNone keeps it running).
    void SetModalResult(int modalResult);
    using ModalRunner = std::function<int(TBaseDialogForm *form)>;
    // Replaces the modal loop for every dialog (tests); an empty runner
    // restores exec().
    static void setModalRunner(ModalRunner runner);
    // How many dialogs are in ShowModal now (in the modal loop or its
    // replacement): lists hold back what would change under them.
    static int ModalDepth();

    // ---- operations for derived dialogs ----
    void SetControlReadOnly(QWidget *control, bool readOnly);
    void SetControlsReadOnly(const QList<QObject *> &controls, bool readOnly);
    void SetAllReadOnly();
    bool CheckRequired(const QList<QObject *> &controls);
    void RecordToControls(const RecordsetPtr &recordset, const QList<QObject *> &controls,
                          const QStringList &fields);

    // The label that names a control: among the direct children of the
    // control's parent, the label to its left that overlaps its height,
    // the nearest (greatest Left) winning, the first in the parent's
    // control list among equals; nullptr when there is none.
    static QLabel *namingLabel(const QWidget *control);

    // ---- event handlers ----
    virtual void FormCreate();
    virtual void FormShow();
    void FormKeyPress(QObject *sender, QChar &key);
    void PickerCheckChange(QObject *sender);
    void SortTabOrder();

    // Colours of the read-only mode.
    static QColor readOnlyColor() { return QColor(240, 240, 240); }

protected:
    void showEvent(QShowEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void buildComponents();
    void walkReadOnly(QWidget *container);
    void applyBorderStyle();

    int m_borderStyle = bsDialog;
    int m_formStyle = fsNormal;
    bool m_keyPreview = false;
    bool m_created = false;
    bool m_inKeyPreview = false;
};

// The order of two controls for the tab order: 0 when either is missing or
// both are the same; otherwise the difference of their Top, and when that
// is 0 the difference of their Left. Items are QWidget pointers (the shape
// doListSort takes).
KTDIALOGS_EXPORT int CompareControlPos(void *a, void *b);

// A Variant as a floating-point number: Null 0; integer, floating-point,
// currency and decimal kinds their number; every other kind, text
// included, 0.
KTDIALOGS_EXPORT double VariantToFloat(const Variant &value);

// Installs a modal runner for the life of the object (tests).
class KTDIALOGS_EXPORT ScopedModalRunner {
public:
    explicit ScopedModalRunner(TBaseDialogForm::ModalRunner runner);
    ~ScopedModalRunner();
    ScopedModalRunner(const ScopedModalRunner &) = delete;
    ScopedModalRunner &operator=(const ScopedModalRunner &) = delete;
};

}  // namespace kt
