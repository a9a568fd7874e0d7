// kt-host's failure log: what an error or warning box told the user, with
// the business call behind it, one line on standard error.

#include "HostProcess.h"

#include <gtest/gtest.h>

using namespace kt::hosttest;

TEST(HostLog, AFailureBoxIsLoggedWithItsTechnicalDetail)
{
    HostHome home;
    // A second subject for an institution that has one: the server refuses
    // and the entry dialog says so in a warning box.
    const QString script = home.script(QStringLiteral("dup.txt"), QStringLiteral("wait FrmXSSKM 60\n"
                                                                                 "book 1001\n"
                                                                                 "expect cbZtbh Value 1001\n"
                                                                                 "trigger acAdd\n"
                                                                                 "wait FrmXSSKM_Edit\n"
                                                                                 "set cmbJGMC 001\n"
                                                                                 "set edtKmbm 9999.1\n"
                                                                                 "click BBtnOK\n"
                                                                                 "click BBtnCancel\n"
                                                                                 "gone FrmXSSKM_Edit\n"
                                                                                 "quit\n"));
    const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
    ASSERT_EQ(r.code, 0) << describe(r);
    const QStringList logged = hostSentences(r).filter(QStringLiteral("「添加数据」"));
    ASSERT_FALSE(logged.isEmpty()) << describe(r);
    const QString &line = logged.first();
    EXPECT_TRUE(line.contains(QStringLiteral("已存在"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("XSSKM_Add: result code -"))) << "the technical detail: " << line.toStdString();
}
