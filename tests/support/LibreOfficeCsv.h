#pragma once
// A workbook read back by another program than our own reader: LibreOffice
// (soffice, headless) converts it to CSV (comma, double quotes, UTF-8).
// One file at a time; soffice gets a profile of its own under the working
// folder, so that a user's running LibreOffice neither blocks nor sees it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

namespace kt::test {

// The CSV text of the first sheet of `workbook`, converted in `workDir`;
// false, with what soffice said in `log`, when the conversion fails.
inline bool libreOfficeCsv(const QString &soffice, const QString &workbook, const QString &workDir, QByteArray *csv,
                           QString *log)
{
    const QString out = QDir(workDir).filePath(QStringLiteral("lo"));
    QProcess lo;
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + QDir(workDir).filePath(QStringLiteral("profile")),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"), out,
                       workbook});
    if (!lo.waitForFinished(180000)) {
        *log = QStringLiteral("soffice did not finish");
        return false;
    }
    *log = QString::fromLocal8Bit(lo.readAll());
    if (lo.exitCode() != 0)
        return false;
    QFile f(QDir(out).filePath(QFileInfo(workbook).completeBaseName() + QStringLiteral(".csv")));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *csv = f.readAll();
    return true;
}

}  // namespace kt::test
