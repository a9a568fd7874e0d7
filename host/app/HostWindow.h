#pragma once
// The host's main window: a status line naming the connection and user,
// the "模块" menu that opens the distributor-subject module, and a tab per
// opened module window. Modules are loaded by file name at run time.
//
// Not supported: several connections, docking layouts, saving the layout.

#include <QMainWindow>

class QLabel;
class QTabWidget;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(const QString &connectionText, QWidget *parent = nullptr);

    // Loads libktXSSKM.so and opens its container window in a tab. Answers
    // false (and shows why in the tab) when the module is missing.
    bool openDistributorSubjects();

private:
    QTabWidget *m_tabs;
    QLabel *m_status;
};
