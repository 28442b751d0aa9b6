// links: nollex_core
// The batch start loads no toolkit: `nollex --version` and a batch command
// run without Qt, ICU or any window-system library in the process, as the
// dynamic loader reports every object it maps (LD_DEBUG=files, which also
// sees objects opened later with dlopen). The windowed program, which nollex
// becomes when a window is wanted, does load Qt.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "program_runner.h"

namespace {

// The objects the loader mapped for one run of the program.
QStringList LoadedObjects(const QStringList& arguments, const QString& home) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    extra.insert(QStringLiteral("NOLLEX"), home);
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // An alert answers itself (the windowed case shows one).
    extra.insert(QStringLiteral("NOLLEX_TEST_ALERT_ANSWER"), QStringLiteral("1"));
    QProcessEnvironment environment = nollex::test::ProgramEnvironment(extra);
    QProcess process;
    nollex::test::PrepareProgram(process, environment);
    process.start(nollex::test::NollexProgramPath(), arguments);
    nollex::test::ProgramRun run = nollex::test::FinishProgram(process, 60000);
    QStringList objects;
    static const QRegularExpression file(QStringLiteral("file=(\\S+)\\s+\\[\\d+\\];\\s+needed by"));
    static const QRegularExpression opened(
        QStringLiteral("file=(\\S+)\\s+\\[\\d+\\];\\s+dynamically loaded"));
    for (const QString& line : run.err.split(QLatin1Char('\n'))) {
        for (const QRegularExpression* pattern : {&file, &opened}) {
            QRegularExpressionMatch match = pattern->match(line);
            if (match.hasMatch())
                objects << match.captured(1);
        }
    }
    return objects;
}

bool IsToolkit(const QString& object) {
    static const QRegularExpression toolkit(QStringLiteral(
        "(^|/)lib(Qt|icu|X11|xcb|wayland|GL|EGL|OpenGL|gtk|gdk|fontconfig|freetype|harfbuzz|"
        "xkbcommon|pulse)"));
    return toolkit.match(object).hasMatch();
}

}  // namespace

class BatchStartTest : public QObject {
    Q_OBJECT

private slots:
    void theBatchStartLoadsNoToolkit_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << QStringList{"--version"};
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("settings") << QStringList{"--batch", "settings"};
        QTest::newRow("list") << QStringList{"--batch", "list"};
    }
    void theBatchStartLoadsNoToolkit() {
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QStringList objects = LoadedObjects(arguments, home.path());
        // The loader did report: the C library is always there.
        QVERIFY2(objects.filter(QStringLiteral("libc.so")).size() == 1,
                 qPrintable(objects.join(QLatin1Char(' '))));
        for (const QString& object : objects)
            QVERIFY2(!IsToolkit(object), qPrintable(object));
    }

    void theWindowedProgramIsTheOneWithQt() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A missing directory ends the windowed program before a window
        // opens, after the toolkit was loaded.
        const QStringList objects =
            LoadedObjects({home.path() + QStringLiteral("/missing/")}, home.path());
        QVERIFY2(objects.filter(QStringLiteral("libQt6Widgets")).size() == 1,
                 qPrintable(objects.join(QLatin1Char(' '))));
    }
};

QTEST_GUILESS_MAIN(BatchStartTest)
#include "test_batch_start.moc"
