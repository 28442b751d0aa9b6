#pragma once
// Runs the real nollex program for the tests that treat it as a user would:
// no controlling terminal, no NOLLEX variable of the developer's, and a
// bounded wait.

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace nollex::test {

struct ProgramRun {
    int status = -1;  // -1: it did not end normally in time
    QString out;
    QString err;
};

inline QString NollexProgramPath() {
    QByteArray built = qgetenv("NOLLEX_BINARY_DIR");
    if (!built.isEmpty())
        return QString::fromLocal8Bit(built) + "/src/app/nollex";
    return QCoreApplication::applicationDirPath() + "/../src/app/nollex";
}

// The system environment without NOLLEX, with `extra` on top.
inline QProcessEnvironment ProgramEnvironment(const QProcessEnvironment& extra = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("NOLLEX"));
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    return environment;
}

// Prepares a process with that environment and no controlling terminal, so a
// prompt can never wait on the developer's.
inline void PrepareProgram(QProcess& process, const QProcessEnvironment& environment) {
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { ::setsid(); });
}

// Waits for a started program to end and collects what it said.
inline ProgramRun FinishProgram(QProcess& process, int milliseconds) {
    ProgramRun run;
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline ProgramRun RunProgram(const QStringList& arguments,
                             const QProcessEnvironment& environment = ProgramEnvironment()) {
    QProcess process;
    PrepareProgram(process, environment);
    process.start(NollexProgramPath(), arguments);
    return FinishProgram(process, 60000);
}

}  // namespace nollex::test
