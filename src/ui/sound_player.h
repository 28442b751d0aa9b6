#pragma once
// The new-mail sound. WAV files (uncompressed PCM, 8 or 16 bits, mono or
// stereo) and the built-in chime are played through PulseAudio's simple
// interface, which the program binds at run time from "libpulse-simple.so.0"
// (as PipeWire's pulse server also offers it). No library, no sound server
// or no device means silence: playing a sound never reports an error, and it
// never waits: it plays on a thread of its own, one sound at a time.
//
// Qt's multimedia module would do the same but brings some 200 MB of
// packages; this needs one small library that desktops already have.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nollex {

struct PcmSound {
    int sampleFormat = 3;  // PulseAudio's numbering: 0 unsigned 8-bit, 3 signed 16-bit LE
    std::uint32_t rate = 22050;
    std::uint8_t channels = 1;
    std::string samples;
};

// The samples of a WAV file's bytes; none for anything else.
[[nodiscard]] std::optional<PcmSound> ReadWave(std::string_view bytes);
// A short two-tone chime.
[[nodiscard]] PcmSound BuiltInNewMailSound();

// Plays the WAV file at `path`, or the chime when `path` is empty or the
// file is no WAV file this can play.
void PlaySoundAsync(const std::string& path);

}  // namespace nollex
