#pragma once
// Test support for kt-host as a process: a home folder of its own (so the
// demo database and the settings are the test's), the environment without
// a display unless asked, standard input, a deadline, and what it printed.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kt::hosttest {

inline QString hostBinary()
{
    return QStringLiteral(KT_BINARY_DIR "/bin/kt-host");
}

struct HostRun {
    int code = -1;        // exit code; -1 when it crashed or was killed
    bool finished = false;
    bool crashed = false;
    qint64 ms = 0;        // how long it ran
    QString out, err;
};

class HostHome {
public:
    HostHome() { EXPECT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString demoDb() const { return m_dir.path() + QStringLiteral("/.local/share/ktxsskm/demo.db"); }

    // An X display (":99") that later runs are given as DISPLAY.
    void setDisplay(const QString &display) { setVariable(QStringLiteral("DISPLAY"), display); }
    // A variable of the environment of later runs.
    void setVariable(const QString &name, const QString &value) { m_vars.insert(name, value); }

    // The environment kt-host sees: this home, no display unless one was
    // set, and the given platform ("" leaves QT_QPA_PLATFORM unset).
    QProcessEnvironment environment(const QString &platform = QStringLiteral("offscreen")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QT_QPA_PLATFORM", "KTBE_CA_FILE"})
            env.remove(QLatin1String(v));
        for (auto i = m_vars.cbegin(); i != m_vars.cend(); ++i)
            env.insert(i.key(), i.value());
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        return env;
    }

    HostRun run(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 60000,
                const QString &platform = QStringLiteral("offscreen"), const QString &program = hostBinary(),
                const QStringList &wrapper = {}) const
    {
        HostRun r;
        QProcess p;
        p.setProcessEnvironment(environment(platform));
        p.setWorkingDirectory(m_dir.path());
        QElapsedTimer t;
        t.start();
        if (wrapper.isEmpty())
            p.start(program, args);
        else
            p.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + args);
        if (!p.waitForStarted(10000))
            return r;
        p.write(input);
        p.closeWriteChannel();
        r.finished = p.waitForFinished(timeoutMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.ms = t.elapsed();
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.code = r.finished && !r.crashed ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Writes a --script file and answers its path.
    QString script(const QString &name, const QString &text) const
    {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return f.fileName();
    }

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_vars;
};

// What kt-host printed on standard error, without Qt's own platform notes.
inline QStringList hostSentences(const HostRun &r)
{
    QStringList out;
    for (const QString &l : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (l.startsWith(QLatin1String("kt-host: ")))
            out << l;
    return out;
}

inline std::string describe(const HostRun &r)
{
    return QStringLiteral("code %1 after %2 ms%3\nstdout: %4\nstderr: %5")
        .arg(r.code)
        .arg(r.ms)
        .arg(r.crashed ? QStringLiteral(" (crashed)") : QString())
        .arg(r.out, r.err)
        .toStdString();
}

}  // namespace kt::hosttest
