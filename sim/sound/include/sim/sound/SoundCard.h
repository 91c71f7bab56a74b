// The sound card of the simulated machine: a mixer with the speakers destination "Master Out" (sources
// "Wave Out", "Line In", "CD Audio", "Aux", "Microphone") and the recording destination with its source MUX.
//
// One card per prefix: its layout and every control value live in a shared segment of the prefix, so every
// process of the prefix sees one mixer, and so do its change listeners (the mixer handles open anywhere in the
// prefix). The signals are the process's own: line in carries the board's audio output of this process's
// machine (silent before the machine is powered on), CD audio, aux and the microphone carry nothing, wave out
// carries what this prefix's wave-out devices play.
//
// Levels are peak sample values (0-32767) of what a source contributes at the speakers: its input scaled by
// its own volume and the master volume (volume / 65535), 0 while either is muted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvio::sim {

enum class SoundLayout : std::uint32_t {
    Full,         // every line
    NoCard,       // no sound card at all: no mixer, no wave devices
    NoLineIn,     // a card without the line in
    MixerRefuses, // the card's mixer cannot be opened (its wave devices work)
};

enum class SoundSource : std::uint32_t { WaveOut, LineIn, CdAudio, Aux, Microphone };

enum class MixerLineKind : std::uint32_t { Speakers, Recording, Source };
enum class MixerControlKind : std::uint32_t { Volume, Mute, Mux };

struct MixerControlInfo {
    std::uint32_t id = 0;
    MixerControlKind kind = MixerControlKind::Volume;
    std::uint32_t items = 0; // MUX: the recording sources it chooses from; else 0
    std::string shortName;
    std::string name;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::uint32_t steps = 0;
};

struct MixerLineInfo {
    std::uint32_t id = 0;
    std::uint32_t destination = 0;
    std::uint32_t source = 0; // index among the destination's sources; unused for a destination
    MixerLineKind kind = MixerLineKind::Speakers;
    SoundSource signal = SoundSource::WaveOut; // what a source line carries
    std::uint32_t channels = 2;
    std::uint32_t connections = 0; // a destination's source count
    std::string shortName;
    std::string name;
    std::vector<MixerControlInfo> controls;
};

// A mixer handle open in some process of the prefix: where its change notices go.
struct MixerListener {
    std::uint32_t pid = 0;
    std::uint64_t window = 0; // the window handle value
    std::uint64_t handle = 0; // the opener's mixer handle value
};

class SoundCard {
public:
    static constexpr std::uint32_t kMaxValues = 8; // per control: channels, or MUX items
    static constexpr int kMaxListeners = 64;

    // The card of the current prefix; null only when the prefix's segment cannot be mapped.
    static SoundCard* Current();

    SoundLayout Layout();
    bool Present() { return Layout() != SoundLayout::NoCard; }

    // The mixer's lines: destinations 0 (speakers) and 1 (recording), each followed by its sources.
    std::vector<MixerLineInfo> Lines();
    std::uint32_t Destinations() { return Present() ? 2 : 0; }

    // The values of a control: one per channel (volume 0-65535, mute 0 or 1) or one per MUX item (exactly one
    // is 1). False for an unknown control.
    bool GetValues(std::uint32_t controlId, std::vector<std::int32_t>* values);
    // Sets them (a MUX keeps the first item set; none set leaves it unchanged); `changed` says whether any
    // value moved. False for an unknown control or a wrong count.
    bool SetValues(std::uint32_t controlId, const std::vector<std::int32_t>& values, bool* changed);

    // Listener slots; Add drops the slots of processes that ended. -1 when the table is full.
    int AddListener(const MixerListener& listener);
    void RemoveListener(int slot);
    std::vector<MixerListener> Listeners();

    // The peak a source contributes at the speakers now.
    int OutputLevel(SoundSource source);
    // Renders what the recording destination records (its MUX source scaled by that source's recording volume
    // and the recording volume), `channels` 1 or 2 interleaved, sample index firstSample onwards.
    void RenderRecording(std::uint64_t firstSample, std::uint32_t sampleRate, int channels, std::int16_t* out,
                         std::size_t frames);
    // The gain (0-65536 per channel) from a source's socket to the speakers: the source's volume times the master
    // volume, 0 when either is muted.
    void SpeakerGain(SoundSource source, std::int32_t gain[2]);
    // What line in sends to the speakers, interleaved stereo, sample index firstSample onwards.
    void RenderSpeakers(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo, std::size_t frames);
    // The sample index at this rate now, on the line every signal shares.
    static std::uint64_t SampleIndexNow(std::uint32_t sampleRate);
    // The peak of what wave out played last (0 when nothing plays).
    void SetWaveOutPeak(int peak);

    // Changes the card (every control back to its default; listeners stay).
    void SetLayoutForTesting(SoundLayout layout);

    struct Segment;

private:
    explicit SoundCard(Segment* segment) : segment_(segment) {}
    static SoundCard* Open(const std::string& prefix);
    int InputPeak(SoundSource source);

    Segment* segment_;
};

const char* SoundSourceName(SoundSource source);

} // namespace telvio::sim
