/*
 * Plays a short new-mail sound in the background, either from a WAV file or as two synthesized
 * tones. PlaySoundAsync runs on the caller's thread, where it reads and parses the file, then
 * hands one PcmSound to a detached thread that does the slow playback through PulseAudio. A
 * process-wide atomic flag, set before that thread starts and cleared when it ends, limits
 * playback to one sound at a time. PulseAudio is loaded at run time, so a system without its
 * library just stays silent.
 */
#include "ui/sound_player.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/trace.h"

namespace nollex {

namespace {

// A sound file longer than this is not a new-mail sound; it is not read.
constexpr std::size_t kMaxSoundFile = 16 * 1024 * 1024;

// The caller must ensure that at + 4 does not pass the end. The casts through unsigned char stop a
// byte such as 0x80 from being sign-extended into the higher bits.
std::uint32_t Little32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t Little16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The part of PulseAudio's simple interface the player uses, as its
// documentation describes it.
struct SampleSpec {
    // The library reads this struct through a pointer, so field order and types must match its own
    // declaration.
    int format;
    std::uint32_t rate;
    std::uint8_t channels;
};
constexpr int kPlayback = 1;
using NewFunction = void* (*)(const char*, const char*, int, const char*, const char*,
                              const SampleSpec*, const void*, const void*, int*);
using WriteFunction = int (*)(void*, const void*, std::size_t, int*);
using DrainFunction = int (*)(void*, int*);
using FreeFunction = void (*)(void*);

struct SimpleApi {
    NewFunction open = nullptr;
    WriteFunction write = nullptr;
    DrainFunction drain = nullptr;
    FreeFunction close = nullptr;
};

// The static initializer runs once, even with concurrent callers, and a failure is remembered too:
// later calls return null without trying again. The library is never closed, which keeps the
// function pointers valid.
const SimpleApi* LoadSimpleApi() {
    static const SimpleApi* api = []() -> const SimpleApi* {
        void* library = ::dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static SimpleApi loaded;
        loaded.open = reinterpret_cast<NewFunction>(::dlsym(library, "pa_simple_new"));
        loaded.write = reinterpret_cast<WriteFunction>(::dlsym(library, "pa_simple_write"));
        loaded.drain = reinterpret_cast<DrainFunction>(::dlsym(library, "pa_simple_drain"));
        loaded.close = reinterpret_cast<FreeFunction>(::dlsym(library, "pa_simple_free"));
        if (!loaded.open || !loaded.write || !loaded.drain || !loaded.close)
            return nullptr;
        return &loaded;
    }();
    return api;
}

std::atomic<bool>& Playing() {
    static std::atomic<bool> playing{false};
    return playing;
}

void Play(const PcmSound& sound) {
    const SimpleApi* api = LoadSimpleApi();
    if (!api)
        return;
    SampleSpec spec{sound.sampleFormat, sound.rate, sound.channels};
    int error = 0;
    void* stream = api->open(nullptr, "Nollex", kPlayback, nullptr, "new mail", &spec, nullptr,
                             nullptr, &error);
    if (!stream)
        return;  // no server or no device: silence
    // Drain blocks until the queued samples have been heard; closing straight after the write
    // could cut off the end.
    if (api->write(stream, sound.samples.data(), sound.samples.size(), &error) == 0) {
        (void)api->drain(stream, &error);
    }
    api->close(stream);
}

}  // namespace

std::optional<PcmSound> ReadWave(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<PcmSound> sound;
    bool haveFormat = false;
    std::uint16_t bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::string_view id = bytes.substr(at, 4);
        std::uint64_t size = Little32(bytes, at + 4);
        std::size_t body = at + 8;
        // The loop condition guarantees body <= bytes.size(), so this subtraction cannot wrap.
        if (size > bytes.size() - body)
            size = bytes.size() - body;  // a cut file plays what it has
        // The 16 bytes cover the last field read, the bit depth at offset 14. A shorter chunk is
        // skipped like an unknown one.
        if (id == "fmt " && size >= 16) {
            std::uint16_t format = Little16(bytes, body);
            std::uint16_t channels = Little16(bytes, body + 2);
            std::uint32_t rate = Little32(bytes, body + 4);
            bits = Little16(bytes, body + 14);
            if (format != 1 || channels < 1 || channels > 2 || rate < 1000 || rate > 192000 ||
                (bits != 8 && bits != 16))
                return std::nullopt;
            sound = PcmSound{bits == 8 ? 0 : 3, rate, static_cast<std::uint8_t>(channels), {}};
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            std::size_t frame = sound->channels * (bits / 8u);
            // Drops a trailing partial frame: 16-bit stereo has 4-byte frames, so 10 bytes of data
            // become 8.
            std::size_t whole = static_cast<std::size_t>(size) / frame * frame;
            sound->samples.assign(bytes.substr(body, whole));
            return sound;
        }
        // RIFF pads chunks to an even length: a 5-byte body advances by 6.
        at = body + static_cast<std::size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

PcmSound BuiltInNewMailSound() {
    PcmSound sound;
    constexpr double kPi = 3.14159265358979323846;
    const double tones[] = {880.0, 1318.5};
    // Each tone lasts 0.18 s; a rate of 44100 would give 7938 samples.
    const std::size_t perTone = sound.rate * 18 / 100;
    for (double frequency : tones) {
        for (std::size_t i = 0; i < perTone; ++i) {
            double t = static_cast<double>(i) / sound.rate;
            // The gain ramps up over the first 80 samples to avoid a click, then decays to about
            // 8% by the end of the tone. It never exceeds 1, so samples stay within 9000 and fit
            // 16 bits.
            double envelope = std::exp(-t * 14.0) * std::min(1.0, static_cast<double>(i) / 80.0);
            auto sample =
                static_cast<std::int16_t>(9000.0 * envelope * std::sin(2 * kPi * frequency * t));
            sound.samples += static_cast<char>(sample & 0xFF);
            sound.samples += static_cast<char>((sample >> 8) & 0xFF);
        }
    }
    return sound;
}

// An empty path selects the built-in tones. An unreadable file yields zero bytes, which ReadWave
// rejects, so it also falls back to them, with a trace line.
void PlaySoundAsync(const std::string& path) {
    PcmSound sound = BuiltInNewMailSound();
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes;
        bytes.resize(kMaxSoundFile);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (std::optional<PcmSound> wave = ReadWave(bytes)) {
            sound = std::move(*wave);
        } else {
            Trace(TraceEvents, "not a WAV file this can play: " + path);
        }
    }
    // One sound at a time: mail arriving while one plays adds no second.
    if (Playing().exchange(true))
        return;
    // The thread owns its sound by move, since it outlives this call.
    std::thread([sound = std::move(sound)] {
        Play(sound);
        Playing() = false;
    }).detach();
}

}  // namespace nollex
