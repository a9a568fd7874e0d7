#pragma once
// A program run to its end by a test: no input, a deadline, and what it
// wrote on its two streams. Not for programs that need input or that a
// test talks to while they run.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kt::test {

// Exit code -1: the program did not start, did not finish in time (it is
// killed then), or crashed.
struct ProcessOutcome {
    int code = -1;
    QString out, err;
};

// Starts `program` on `p`, which the caller has set up (environment,
// working folder, files for the streams), and waits up to timeoutMs.
inline ProcessOutcome runToEnd(QProcess &p, const QString &program, const QStringList &args, int timeoutMs)
{
    ProcessOutcome r;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace kt::test
