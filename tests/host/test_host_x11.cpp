// kt-host on a real X server (Xvfb): quitting from the menu after the
// window was used, time after time, and a screenshot run with a display.
#include "tests/host/HostProcess.h"

#include <QImage>
#include <QStandardPaths>

using namespace kt::hosttest;

namespace {

// A private X server on a display number of its own choosing; stopped
// with the object.
class XServer {
public:
    // Each way this can fail, whether Xvfb is absent, does not start, or prints no number in time,
    // leaves m_display empty. The tests read that as "no server", so nothing is thrown or reported
    // here.
    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // -displayfd 1: the server prints the display it took once it
        // accepts connections.
        m_proc.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        if (!m_proc.waitForStarted(10000))
            return;
        QDeadlineTimer deadline(20000);
        QByteArray out;
        // The number can arrive in pieces, so reading goes on until the newline that ends it. One
        // deadline of 20 s covers all the reads together, and a server that exits early ends the
        // loop at once instead of using up that time.
        while (!out.contains('\n') && !deadline.hasExpired() && m_proc.state() == QProcess::Running)
            if (m_proc.waitForReadyRead(int(deadline.remainingTime())))
                out += m_proc.readAllStandardOutput();
        bool ok = false;
        // "99\n" becomes 99 and then the display ":99"; empty output fails the conversion and
        // leaves the display unset.
        const int n = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(n);
    }
    ~XServer()
    {
        // Asks the server to end first and kills it only after 5 s; the last wait lets the killed
        // process be collected before m_proc is destroyed.
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // Kept apart from display() so that a machine without Xvfb skips the test, while an installed
    // Xvfb that does not come up fails it.
    bool installed() const { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }
    QString display() const { return m_display; }

private:
    QProcess m_proc;
    QString m_display;
};

}  // namespace

TEST(HostX11, MenuQuitAfterUseEndsCleanlyEveryTime)
{
    // Declared before the home and the runs, so the display outlives every host started on it.
    XServer x;
    if (!x.installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    HostHome home;
    home.setDisplay(x.display());
    const QString script = home.script("quit.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                                                  "book 1002\n"
                                                                  "expect cbZtbh Value 1002\n"
                                                                  "trigger acChooseBook\n"
                                                                  "wait FrmChooseBook\n"
                                                                  "set edtBookCode 1001\n"
                                                                  "click BBtnOK\n"
                                                                  "gone FrmChooseBook\n"
                                                                  "expect cbZtbh Value 1001\n"
                                                                  "trigger acQuit\n"));
    // All seven runs share one home, so each run after the first starts with whatever the earlier
    // ones left there. The first bad exit ends the test, and the message gives its run number.
    for (int i = 0; i < 7; ++i) {
        // No QT_QPA_PLATFORM: the host finds DISPLAY and uses the X server.
        const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 60000, QString());
        ASSERT_EQ(r.code, 0) << "run " << i << ": " << describe(r);
    }
}

TEST(HostX11, ScreenshotWithADisplayShowsTheList)
{
    XServer x;
    if (!x.installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    HostHome home;
    home.setDisplay(x.display());
    const QString png = home.file("x11.png");
    const HostRun r = home.run({QStringLiteral("--screenshot"), png}, {}, 60000, QString());
    ASSERT_EQ(r.code, 0) << describe(r);
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    const QColor evenRow(0xE6, 0xEF, 0xF7);  // the host's default even-row colour
    int even = 0;
    // Every second pixel in both directions is looked at, a quarter of the image, so more than 500
    // hits stand for roughly 2000 pixels of that exact colour.
    for (int y = 0; y < img.height(); y += 2)
        for (int x2 = 0; x2 < img.width(); x2 += 2)
            even += img.pixelColor(x2, y) == evenRow;
    EXPECT_GT(even, 500) << "no grid rows in the even-row colour";
}
