#pragma once
// Ktpubedit: TktComboBook, the account-set combo of the business client.
//
// Its entries are the account sets of its BookType that the connected user
// may see, fetched from the server with the user's rights on each
// (business method "GetBookGrantList"), ordered by number. An entry reads
// "code_name" (for example "1001_稳健增长一号") and its value is the code.
//
// BookType      the dictionary offered: "管理账套+侧袋账套" (default),
//               "管理账套", "基金账套", "用户账套" and what else the server
//               knows. Setting it (or calling Refresh) asks the server;
//               a combo whose BookType was never set asks on first need
//               (assigning a Value, opening the list, BookGrant). Creating
//               the combo calls nothing.
// EntryID       which visible account sets are offered: 0 every one;
//               otherwise only those on which the user holds every rights
//               bit of EntryID (1: may edit and add, 2: may delete, 3: both).
//               Negative counts as 0. Changing it refilters without asking
//               the server again.
// ShowAllSelect a leading entry "全部" with the value "-1" (AllValue), which
//               stands for all offered account sets; its BookGrant is -1.
// MultiSelect   the list ticks several account sets: clicking an entry of
//               the open list ticks or unticks it and keeps the list open;
//               Value is then the ticked codes joined by "," in list order,
//               and assigning such a text ticks those codes. Ticking "全部"
//               stands for all (Value "-1"). The field shows the ticked
//               entries joined by ",".
// Value         the selected code (TktCustomComboBox), "" when none. A value
//               that is not offered selects nothing.
// BookGrant     rights bits of the selected account set; -1 when none or
//               "全部" is selected (with MultiSelect: the bits common to all
//               ticked ones).
// GetBookGrant  rights bits of any account set the user may see, among all
//               of its BookType whatever EntryID says; -1 when the user has
//               no rights row on it (invisible) or it does not exist.
// OnChange      runs when the user picks (or ticks) another account set,
//               never for assignments, refills or Refresh.
//
// A server failure leaves the combo empty; the server's text is shown with
// ktMsgBox under "获取账套信息" (error icon) when it is not empty, and kept
// in LastError().
//
// Not supported: live updates when rights change on the server (Refresh
// asks again), account-set dictionaries from the host.

#include "ktbeLib_export.h"
#include "libraries/ktLib/Ktcombo.h"

#include <QHash>
#include <QList>
#include <QString>

namespace kt {

struct TktBookEntry {
    qint64 id = 0;       // the account-set number ("code")
    QString name;
    int kind = 1;        // 1 managed, 2 side-pocket
    int rights = 0;      // bit 1 edit/new, bit 2 delete
};

class KTBELIB_EXPORT TktComboBook : public TktCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(QString BookType READ BookType WRITE SetBookType)
    Q_PROPERTY(int EntryID READ EntryID WRITE SetEntryID)
    Q_PROPERTY(bool ShowAllSelect READ ShowAllSelect WRITE SetShowAllSelect)
    Q_PROPERTY(bool MultiSelect READ MultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(int BookGrant READ BookGrant)

public:
    static constexpr const char *AllValue = "-1";
    static constexpr const char *AllCaption = "全部";

    explicit TktComboBook(QWidget *parent = nullptr);
    ~TktComboBook() override;

    QString BookType() const { return m_bookType; }
    void SetBookType(const QString &t);
    int EntryID() const { return m_entryId; }
    void SetEntryID(int id);
    bool ShowAllSelect() const { return m_showAll; }
    void SetShowAllSelect(bool on);
    bool MultiSelect() const { return m_multi; }
    void SetMultiSelect(bool on);

    int BookGrant() const;
    int GetBookGrant(qint64 id) const;

    QString Value() const override;
    void SetValue(const QString &value) override;

    // Asks the server again (keeps the selection when still offered).
    // Answers the business call's result (< 0 on failure).
    int Refresh();
    QString LastError() const { return m_lastError; }
    // Every account set of BookType the user may see, with rights.
    QList<TktBookEntry> Books() const { return m_books; }
    // The ticked codes (MultiSelect).
    QStringList CheckedValues() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void ensureLoaded();
    void refill();
    void setChecked(int row, bool on);
    bool isChecked(int row) const;
    QString multiText() const;
    QString m_bookType;
    int m_entryId = 0;
    bool m_showAll = false;
    bool m_multi = false;
    QList<TktBookEntry> m_books;
    QHash<qint64, int> m_rights;
    QString m_lastError;
    bool m_loaded = false;
};

}  // namespace kt
