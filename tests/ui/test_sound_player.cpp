// links: nollex_ui nollex_core
// The new-mail sound: WAV files are read by their chunks, anything else is
// refused, and playing on a machine without a sound server is silent and
// never blocks.

#include <QElapsedTimer>
#include <QtTest>

#include "ui/sound_player.h"

namespace {

std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
std::string Le16(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

std::string Wave(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t bits, const std::string& data, const std::string& extra = {}) {
    std::string fmt = Le16(format) + Le16(channels) + Le32(rate) +
                      Le32(rate * channels * bits / 8) + Le16(channels * bits / 8) + Le16(bits);
    std::string body = "WAVE" + extra + "fmt " + Le32(16) + fmt + "data" +
                       Le32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace

class SoundPlayerTest : public QObject {
    Q_OBJECT

private slots:
    void readsPcmWaves() {
        auto mono = nollex::ReadWave(Wave(1, 1, 8000, 8, "abc"));
        QVERIFY(mono);
        QCOMPARE(mono->sampleFormat, 0);
        QCOMPARE(mono->rate, 8000u);
        QCOMPARE(mono->samples, std::string("abc"));

        // A chunk before "fmt " is skipped; a half frame at the end is dropped.
        auto stereo = nollex::ReadWave(Wave(1, 2, 44100, 16, "abcdefg", "LIST" + Le32(2) + "xy"));
        QVERIFY(stereo);
        QCOMPARE(stereo->sampleFormat, 3);
        QCOMPARE(int(stereo->channels), 2);
        QCOMPARE(stereo->samples, std::string("abcd"));
    }

    void refusesWhatItCannotPlay() {
        QVERIFY(!nollex::ReadWave(""));
        QVERIFY(!nollex::ReadWave("RIFF"));
        QVERIFY(!nollex::ReadWave(Wave(3, 1, 8000, 32, "abcd")));  // float samples
        QVERIFY(!nollex::ReadWave(Wave(1, 6, 8000, 16, "abcd")));  // 6 channels
        std::string cut = Wave(1, 1, 8000, 16, std::string(100, 'x'));
        QVERIFY(nollex::ReadWave(cut.substr(0, 60)));  // a cut file plays what it has
        QVERIFY(!nollex::ReadWave(cut.substr(0, 30)));
    }

    void builtInChimeIsShort() {
        nollex::PcmSound chime = nollex::BuiltInNewMailSound();
        QCOMPARE(chime.sampleFormat, 3);
        QVERIFY(!chime.samples.empty());
        QVERIFY(chime.samples.size() < chime.rate * 2u);  // under a second of 16-bit mono
    }

    void playingNeverBlocksOrFails() {
        QElapsedTimer timer;
        timer.start();
        nollex::PlaySoundAsync("");
        nollex::PlaySoundAsync("/nonexistent/ding.wav");
        QVERIFY(timer.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(SoundPlayerTest)
#include "test_sound_player.moc"
