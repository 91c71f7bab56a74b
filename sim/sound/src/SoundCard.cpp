/*
 * Keeps a simulated sound card's mixer in a shared memory segment, so the processes of one prefix
 * see the same settings, and applies those settings to sound. The segment holds the layout number,
 * the control values, the wave-out peak and the listeners; the lines and controls are fixed tables
 * built from the layout number, and a control's id is its row in the value table. Reading a value
 * takes the layout first, finds the control in its table and then locks the segment. Rendering and
 * metering fetch volumes this way and scale the samples with the segment unlocked.
 */
#include "sim/sound/SoundCard.h"

#include "sim/display/Machine.h"
#include "win32/clock.h"
#include "win32/prefix.h"
#include "win32/sharedsegment.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace telvio::sim {

namespace {

constexpr std::uint32_t kMagic = 0x444E5354; // "TSND"
constexpr std::uint32_t kVersion = 1;
// Ids start at 1, so row 0 of the value table stays unused. The full layout uses ids 1 to 18; a
// control whose id reached 32 would get no values.
constexpr std::uint32_t kMaxControls = 32;
constexpr std::int32_t kDefaultVolume = 0xC000;
// The recording controls start at full scale: a file recorded and played back at the defaults is heard as
// loud as the station itself, each output line taking its three quarters once, on the way to the speakers.
constexpr std::int32_t kDefaultRecordingVolume = 0xFFFF;
// Room for 1023 characters and the closing null.
constexpr std::uint32_t kPrefixLength = 1024;

// A listener as it lies in shared memory: plain integers and no pointers, since processes may map
// the segment at different addresses. A zero inUse marks a free slot, and pid lets another process
// find out that the owner has ended.
struct ListenerRecord {
    std::uint32_t inUse;
    std::uint32_t pid;
    std::uint64_t window;
    std::uint64_t handle;
};

} // namespace

// The bytes the processes share. Validate compares the version, so a change to the fields or to
// the numbering of the controls needs a new kVersion, or processes built differently would read
// each other's values wrongly.
struct SoundCard::Segment {
    std::uint32_t magic;
    std::uint32_t version;
    char prefix[kPrefixLength];
    pthread_mutex_t lock;
    std::uint32_t layout;
    std::int32_t waveOutPeak;
    // Indexed by control id. A volume or mute uses one value per channel of its line, a MUX one
    // per recording source.
    std::int32_t values[kMaxControls][kMaxValues];
    ListenerRecord listeners[kMaxListeners];
};

namespace {

using Segment = SoundCard::Segment;

// Holds the segment's lock for a scope. The methods here do not nest two of these: one that needs
// both layout and values lets Layout give the lock back before it takes its own.
class Locked {
public:
    explicit Locked(Segment* s) : s_(s) { win32::shm::LockRobustMutex(s_->lock, "sound card"); }
    ~Locked() { ::pthread_mutex_unlock(&s_->lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Segment* s_;
};

struct SourceSpec {
    SoundSource signal;
    const char* name;
};

// The layout's lines, with their controls numbered from 1 in this order.
std::vector<MixerLineInfo> MakeTopology(SoundLayout layout) {
    std::vector<MixerLineInfo> lines;
    if (layout == SoundLayout::NoCard)
        return lines;
    const bool lineIn = layout != SoundLayout::NoLineIn;
    std::uint32_t nextControl = 1;
    // Numbers the controls by order of the calls, so a control added in the middle shifts the ids
    // after it. Ids also differ between layouts: 5 is the Line In volume in the full layout and
    // the CD Audio volume without line in.
    auto control = [&](MixerControlKind kind, const char* shortName, const char* name, std::uint32_t items = 0) {
        MixerControlInfo c;
        c.id = nextControl++;
        c.kind = kind;
        c.items = items;
        c.shortName = shortName;
        c.name = name;
        if (kind == MixerControlKind::Volume) {
            c.maximum = 65535;
            c.steps = 65536;
        } else {
            // A MUX over 4 sources gets maximum 3 and 4 steps, a mute gets maximum 1 and 2 steps.
            c.maximum = kind == MixerControlKind::Mute ? 1 : static_cast<std::int32_t>(items) - 1;
            c.steps = kind == MixerControlKind::Mute ? 2 : items;
        }
        return c;
    };

    // Wave out goes to the speakers alone; it is not among the sources that can be recorded.
    std::vector<SourceSpec> play{{SoundSource::WaveOut, "Wave Out"}};
    std::vector<SourceSpec> record;
    if (lineIn) {
        play.push_back({SoundSource::LineIn, "Line In"});
        record.push_back({SoundSource::LineIn, "Line In"});
    }
    for (SourceSpec s : {SourceSpec{SoundSource::CdAudio, "CD Audio"}, SourceSpec{SoundSource::Aux, "Aux"},
                         SourceSpec{SoundSource::Microphone, "Microphone"}}) {
        play.push_back(s);
        record.push_back(s);
    }

    MixerLineInfo speakers;
    speakers.id = 0;
    speakers.destination = 0;
    speakers.kind = MixerLineKind::Speakers;
    speakers.connections = static_cast<std::uint32_t>(play.size());
    speakers.shortName = "Master Out";
    speakers.name = "Master Out";
    // Volume first, mute second, here and on the playing lines below: OutputLevel and SpeakerGain
    // pick them as controls[0] and controls[1].
    speakers.controls.push_back(control(MixerControlKind::Volume, "Master Volume", "Master Volume"));
    speakers.controls.push_back(control(MixerControlKind::Mute, "Master Mute", "Master Mute"));
    lines.push_back(speakers);
    for (std::size_t i = 0; i < play.size(); ++i) {
        MixerLineInfo l;
        l.id = static_cast<std::uint32_t>(i + 1);
        l.destination = 0;
        l.source = static_cast<std::uint32_t>(i);
        l.kind = MixerLineKind::Source;
        l.signal = play[i].signal;
        l.shortName = play[i].name;
        l.name = play[i].name;
        l.controls.push_back(
            control(MixerControlKind::Volume, "Volume", (std::string(play[i].name) + " Volume").c_str()));
        l.controls.push_back(control(MixerControlKind::Mute, "Mute", (std::string(play[i].name) + " Mute").c_str()));
        lines.push_back(l);
    }

    MixerLineInfo recording;
    // Line ids carry the destination in the upper 16 bits and the source index plus one in the
    // lower, with 0 there for the destination itself. The second recording source is thus 0x10002,
    // though its source field is 1.
    recording.id = 1u << 16;
    recording.destination = 1;
    recording.kind = MixerLineKind::Recording;
    recording.connections = static_cast<std::uint32_t>(record.size());
    recording.shortName = "Recording";
    recording.name = "Recording Control";
    // RenderRecording reads the MUX as controls[0] and the volume as controls[1]. The MUX has one
    // value per entry of record, in the same order as the source lines below, so a value's
    // position is the source field of its line.
    recording.controls.push_back(
        control(MixerControlKind::Mux, "Source", "Recording Source", static_cast<std::uint32_t>(record.size())));
    recording.controls.push_back(control(MixerControlKind::Volume, "Volume", "Recording Volume"));
    lines.push_back(recording);
    for (std::size_t i = 0; i < record.size(); ++i) {
        MixerLineInfo l;
        l.id = (1u << 16) | static_cast<std::uint32_t>(i + 1);
        l.destination = 1;
        l.source = static_cast<std::uint32_t>(i);
        l.kind = MixerLineKind::Source;
        l.signal = record[i].signal;
        l.shortName = record[i].name;
        l.name = record[i].name;
        // Recording sources have a volume and no mute; the MUX decides which one is heard.
        l.controls.push_back(
            control(MixerControlKind::Volume, "Volume", (std::string(record[i].name) + " Volume").c_str()));
        lines.push_back(l);
    }
    return lines;
}

// The lines of a layout, made once: the speakers read their gains many times a second. Any other value of the
// segment reads as the full card, as MakeTopology makes it.
const std::vector<MixerLineInfo>& Topology(SoundLayout layout) {
    // Callers keep references and pointers into these tables without a lock, which works because
    // the tables are const and last until the process exits.
    static const std::vector<MixerLineInfo> full = MakeTopology(SoundLayout::Full),
                                            none = MakeTopology(SoundLayout::NoCard),
                                            noLineIn = MakeTopology(SoundLayout::NoLineIn);
    return layout == SoundLayout::NoCard ? none : layout == SoundLayout::NoLineIn ? noLineIn : full;
}

// The control and owner returned point into lines, so they are good for as long as that vector is.
// When the id is not found, owner is left as it was.
const MixerControlInfo* FindControl(const std::vector<MixerLineInfo>& lines, std::uint32_t id,
                                    const MixerLineInfo** owner = nullptr) {
    for (const MixerLineInfo& l : lines) {
        for (const MixerControlInfo& c : l.controls) {
            if (c.id == id) {
                if (owner)
                    *owner = &l;
                return &c;
            }
        }
    }
    return nullptr;
}

std::uint32_t ValueCount(const MixerLineInfo& line, const MixerControlInfo& c) {
    return c.kind == MixerControlKind::Mux ? c.items : line.channels;
}

// The caller must hold the segment's lock or, as in Initialise, run before the magic is stored,
// because other processes read these values.
void ResetValues(Segment* s, SoundLayout layout) {
    // Clears the whole table, as the rows of another layout may hold values for controls that this
    // one numbers differently or lacks.
    std::memset(s->values, 0, sizeof s->values);
    s->waveOutPeak = 0;
    for (const MixerLineInfo& l : Topology(layout)) {
        for (const MixerControlInfo& c : l.controls) {
            if (c.id >= kMaxControls)
                continue;
            std::int32_t* v = s->values[c.id];
            if (c.kind == MixerControlKind::Volume) {
                // Destination 1 covers both the recording destination and the source lines that
                // feed it.
                const bool recording = l.destination == 1;
                for (std::uint32_t i = 0; i < l.channels; ++i)
                    v[i] = recording ? kDefaultRecordingVolume : kDefaultVolume;
            } else if (c.kind == MixerControlKind::Mute) {
                // The microphone stays off the speakers unless asked for: no feedback.
                const bool muted = l.kind == MixerLineKind::Source && l.signal == SoundSource::Microphone;
                for (std::uint32_t i = 0; i < l.channels; ++i)
                    v[i] = muted ? 1 : 0;
            } else {
                v[0] = 1; // the first recording source: line in when there is one
            }
        }
    }
}

void Initialise(void* base, const std::string& prefix) {
    auto* s = static_cast<Segment*>(base);
    s->version = kVersion;
    std::snprintf(s->prefix, sizeof s->prefix, "%s", prefix.c_str());
    win32::shm::InitRobustMutex(s->lock);
    s->layout = static_cast<std::uint32_t>(SoundLayout::Full);
    ResetValues(s, SoundLayout::Full);
    std::memset(s->listeners, 0, sizeof s->listeners);
    // Stored last and with release order, so that the fields above are written before the mark.
    // While it is still zero, Validate answers Unfinished.
    __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);
}

// A zero magic means that another process may still be filling the segment in; a wrong magic,
// version or prefix means that it must not be used for this prefix.
win32::shm::Found Validate(const void* base, const std::string& prefix) {
    const auto* s = static_cast<const Segment*>(base);
    if (s->magic == 0)
        return win32::shm::Found::Unfinished;
    if (s->magic != kMagic || s->version != kVersion || std::strncmp(s->prefix, prefix.c_str(), sizeof s->prefix) != 0)
        return win32::shm::Found::Foreign;
    return win32::shm::Found::Ours;
}

std::string PrefixOf(const void* header) {
    const auto* s = static_cast<const Segment*>(header);
    // The length is bounded by the array, so text without a closing null is not read past its end.
    return s->magic == kMagic ? std::string(s->prefix, strnlen(s->prefix, sizeof s->prefix)) : std::string();
}

constexpr win32::shm::SegmentLayout kLayout{"snd1",      sizeof(Segment), sizeof(Segment),
                                            &Initialise, &Validate,       &PrefixOf};

void RemoveStaleSegments() {
    win32::shm::RemoveStaleNowAndThen(kLayout);
}

// Signal 0 delivers nothing and just checks the process. Failure with EPERM means that it exists
// under another user, so ESRCH alone counts as gone.
bool ProcessGone(std::uint32_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The sample index of now at a rate: every signal of the machine shares one time line.
std::uint64_t SampleNow(std::uint32_t rate) {
    // The product needs more than 64 bits: at 48000 it would overflow once the clock passes about
    // four and a half days.
    const auto ns = static_cast<unsigned __int128>(win32::clock::MonotonicNanoseconds());
    return static_cast<std::uint64_t>(ns * rate / 1'000'000'000u);
}

// What a source's socket carries, interleaved stereo.
void RenderInput(SoundSource source, std::uint64_t firstSample, std::uint32_t rate, std::int16_t* stereo,
                 std::size_t frames) {
    // Silence comes first, so sources other than line in, and a machine without a board, give
    // zeros and not the buffer's old contents.
    std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
    if (source != SoundSource::LineIn)
        return;
    // Taken before Get and kept to the end of the function, so it spans both the lookup and the
    // rendering.
    auto hold = Machine::Hold();
    Machine* m = Machine::Get();
    Board* board = m ? m->GetBoard() : nullptr;
    if (board)
        board->RenderAudioOutput(firstSample, rate, stereo, frames);
}

} // namespace

SoundCard* SoundCard::Current() {
    return win32::shm::PerPrefix<SoundCard>::Current(&Open, &RemoveStaleSegments);
}

SoundCard* SoundCard::Open(const std::string& prefix) {
    void* p = win32::shm::Map(kLayout, prefix);
    if (!p) {
        std::fprintf(stderr, "telvio: cannot map the sound card segment of %s: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    return new SoundCard(static_cast<Segment*>(p));
}

SoundLayout SoundCard::Layout() {
    Locked guard(segment_);
    return static_cast<SoundLayout>(segment_->layout);
}

// Hands out a copy that fits the layout at the time of the call. After a change of layout its
// control ids may name other controls.
std::vector<MixerLineInfo> SoundCard::Lines() {
    return Topology(Layout());
}

// Sizes the vector to the control's value count. On false, for an unknown id or a null vector,
// nothing is written.
bool SoundCard::GetValues(std::uint32_t controlId, std::vector<std::int32_t>* values) {
    const std::vector<MixerLineInfo>& lines = Topology(Layout());
    const MixerLineInfo* line = nullptr;
    const MixerControlInfo* c = FindControl(lines, controlId, &line);
    if (!c || controlId >= kMaxControls || !values)
        return false;
    Locked guard(segment_);
    const std::int32_t* v = segment_->values[controlId];
    values->assign(v, v + ValueCount(*line, *c));
    return true;
}

// Returns whether the request was acceptable, while changed tells whether the stored values differ
// afterwards. Volumes and mutes are brought into range and not refused: {70000, -5} is stored as
// {65535, 0}. A wrong number of values is refused and leaves the control alone.
bool SoundCard::SetValues(std::uint32_t controlId, const std::vector<std::int32_t>& values, bool* changed) {
    if (changed)
        *changed = false;
    const std::vector<MixerLineInfo>& lines = Topology(Layout());
    const MixerLineInfo* line = nullptr;
    const MixerControlInfo* c = FindControl(lines, controlId, &line);
    if (!c || controlId >= kMaxControls || values.size() != ValueCount(*line, *c))
        return false;
    std::vector<std::int32_t> next(values);
    // Keeps exactly one source chosen, the first non-zero one: {0, 0, 1, 1} becomes {0, 0, 1, 0}.
    // A request that chooses none succeeds without touching the stored choice.
    if (c->kind == MixerControlKind::Mux) {
        auto first = std::find_if(next.begin(), next.end(), [](std::int32_t v) { return v != 0; });
        if (first == next.end())
            return true;
        std::fill(next.begin(), next.end(), 0);
        *first = 1;
    } else {
        for (std::int32_t& v : next)
            v = std::clamp(v, c->minimum, c->maximum);
    }
    Locked guard(segment_);
    std::int32_t* v = segment_->values[controlId];
    // Compared under the same lock as the write, so another process cannot change the values
    // between the two.
    const bool moved = !std::equal(next.begin(), next.end(), v);
    std::copy(next.begin(), next.end(), v);
    if (changed)
        *changed = moved;
    return true;
}

// Returns the slot, which RemoveListener takes, or -1 when all are in use. Records of ended
// processes are cleared here and nowhere else, so the loop runs on after finding a free slot.
int SoundCard::AddListener(const MixerListener& listener) {
    Locked guard(segment_);
    int free = -1;
    for (int i = 0; i < kMaxListeners; ++i) {
        ListenerRecord& r = segment_->listeners[i];
        if (r.inUse && ProcessGone(r.pid))
            r.inUse = 0;
        if (!r.inUse && free < 0)
            free = i;
    }
    if (free >= 0)
        segment_->listeners[free] = ListenerRecord{1, listener.pid, listener.window, listener.handle};
    return free;
}

// A slot of -1 from a failed AddListener is accepted and does nothing.
void SoundCard::RemoveListener(int slot) {
    if (slot < 0 || slot >= kMaxListeners)
        return;
    Locked guard(segment_);
    segment_->listeners[slot].inUse = 0;
}

// Copies the records so that the caller can work through them without holding the lock. Listeners
// whose process has ended may still be among them until the next AddListener.
std::vector<MixerListener> SoundCard::Listeners() {
    std::vector<MixerListener> all;
    Locked guard(segment_);
    for (const ListenerRecord& r : segment_->listeners) {
        if (r.inUse)
            all.push_back(MixerListener{r.pid, r.window, r.handle});
    }
    return all;
}

// Wave out is the one source with a stored peak. OutputLevel measures line in by itself.
int SoundCard::InputPeak(SoundSource source) {
    if (source == SoundSource::WaveOut) {
        Locked guard(segment_);
        return segment_->waveOutPeak;
    }
    return 0;
}

int SoundCard::OutputLevel(SoundSource source) {
    const std::vector<MixerLineInfo>& lines = Topology(Layout());
    const MixerLineInfo* master = nullptr;
    const MixerLineInfo* line = nullptr;
    // The signal alone does not identify a line, because a recording source can carry the same
    // one; destination 0 picks the line that feeds the speakers.
    for (const MixerLineInfo& l : lines) {
        if (l.kind == MixerLineKind::Speakers)
            master = &l;
        else if (l.destination == 0 && l.kind == MixerLineKind::Source && l.signal == source)
            line = &l;
    }
    if (!master || !line)
        return 0;
    // Each channel's peak at the socket.
    std::int32_t peak[2] = {0, 0};
    if (source == SoundSource::LineIn) {
        constexpr std::uint32_t kRate = 48000;
        constexpr std::size_t kFrames = 2048;
        std::vector<std::int16_t> in(2 * kFrames);
        RenderInput(source, SampleNow(kRate), kRate, in.data(), kFrames);
        // Samples are widened before abs, since the 32768 that comes from -32768 does not fit in
        // 16 bits.
        for (std::size_t i = 0; i < kFrames; ++i) {
            for (int ch = 0; ch < 2; ++ch)
                peak[ch] = std::max(peak[ch], std::abs(static_cast<std::int32_t>(in[2 * i + ch])));
        }
    } else {
        peak[0] = peak[1] = InputPeak(source);
    }
    std::vector<std::int32_t> volume, mute, masterVolume, masterMute;
    // GetValues reads the layout anew, so a control found above may be gone by now; the level is
    // then 0.
    if (!GetValues(line->controls[0].id, &volume) || !GetValues(line->controls[1].id, &mute) ||
        !GetValues(master->controls[0].id, &masterVolume) || !GetValues(master->controls[1].id, &masterMute))
        return 0;
    if (mute[0] != 0 || masterMute[0] != 0)
        return 0;
    // The louder channel counts. At the default volumes a peak of 10000 gives 10000 * 49152 /
    // 65535 = 7500, and the master volume brings that to 5625.
    std::int64_t level = 0;
    for (int ch = 0; ch < 2; ++ch)
        level = std::max(level, std::int64_t{peak[ch]} * volume[ch] / 65535 * masterVolume[ch] / 65535);
    return static_cast<int>(level);
}

// Gives each channel's factor from socket to speakers in units of 1/65536, for callers to multiply
// by and then divide by 65536. It starts at zero, so a missing line, a failed read or a mute
// leaves silence.
void SoundCard::SpeakerGain(SoundSource source, std::int32_t gain[2]) {
    gain[0] = gain[1] = 0;
    const std::vector<MixerLineInfo>& lines = Topology(Layout());
    const MixerLineInfo* master = nullptr;
    const MixerLineInfo* line = nullptr;
    for (const MixerLineInfo& l : lines) {
        if (l.kind == MixerLineKind::Speakers)
            master = &l;
        else if (l.destination == 0 && l.kind == MixerLineKind::Source && l.signal == source)
            line = &l;
    }
    if (!master || !line)
        return;
    std::vector<std::int32_t> volume, mute, masterVolume, masterMute;
    if (!GetValues(line->controls[0].id, &volume) || !GetValues(line->controls[1].id, &mute) ||
        !GetValues(master->controls[0].id, &masterVolume) || !GetValues(master->controls[1].id, &masterMute))
        return;
    if (mute[0] != 0 || masterMute[0] != 0)
        return;
    for (int ch = 0; ch < 2; ++ch) {
        const std::int32_t v = volume[volume.size() > 1 ? ch : 0];
        const std::int32_t m = masterVolume[masterVolume.size() > 1 ? ch : 0];
        // The last step stretches 0..65535 to 0..65536, so that two full volumes give exactly
        // 65536 and samples pass unchanged. Two default volumes of 49152 give 36864, or 0.5625.
        // The product of two volumes can exceed 32 bits.
        gain[ch] = static_cast<std::int32_t>(std::int64_t{v} * m / 65535 * 65536 / 65535);
    }
}

// Replaces the buffer with line in alone; SpeakerOutput::Mix adds wave out afterwards. The gain is
// read once, so a volume change during a call is heard from the next one.
void SoundCard::RenderSpeakers(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo,
                               std::size_t frames) {
    if (!stereo)
        return;
    std::int32_t gain[2];
    SpeakerGain(SoundSource::LineIn, gain);
    RenderInput(SoundSource::LineIn, firstSample, sampleRate, stereo, frames);
    // The gain is at most 65536, so the result stays within 16 bits without a clamp.
    for (std::size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            stereo[2 * i + ch] = static_cast<std::int16_t>(std::int64_t{stereo[2 * i + ch]} * gain[ch] / 65536);
}

std::uint64_t SoundCard::SampleIndexNow(std::uint32_t sampleRate) {
    return SampleNow(sampleRate);
}

// A channel count other than 1 is written as stereo, so out must then have room for 2 * frames
// samples. The early returns leave silence behind.
void SoundCard::RenderRecording(std::uint64_t firstSample, std::uint32_t sampleRate, int channels, std::int16_t* out,
                                std::size_t frames) {
    if (!out)
        return;
    std::fill(out, out + frames * static_cast<std::size_t>(channels == 1 ? 1 : 2), std::int16_t{0});
    const std::vector<MixerLineInfo>& lines = Topology(Layout());
    const MixerLineInfo* recording = nullptr;
    for (const MixerLineInfo& l : lines) {
        if (l.kind == MixerLineKind::Recording)
            recording = &l;
    }
    if (!recording)
        return;
    std::vector<std::int32_t> mux, volume, sourceVolume;
    if (!GetValues(recording->controls[0].id, &mux) || !GetValues(recording->controls[1].id, &volume))
        return;
    // With {0, 0, 1, 0} this is 2, the source field of Aux in the full layout. If no value is 1 it
    // equals the MUX's size, which matches no source, and the recording stays silent.
    const auto selected = static_cast<std::uint32_t>(std::find(mux.begin(), mux.end(), 1) - mux.begin());
    const MixerLineInfo* source = nullptr;
    for (const MixerLineInfo& l : lines) {
        if (l.destination == 1 && l.kind == MixerLineKind::Source && l.source == selected)
            source = &l;
    }
    if (!source || !GetValues(source->controls[0].id, &sourceVolume))
        return;
    std::vector<std::int16_t> in(2 * frames);
    RenderInput(source->signal, firstSample, sampleRate, in.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Both volumes scale by at most one, so the results fit 16 bits. With the source at 32768
        // and the recording volume at 65535, a sample of 10000 becomes 5000. The speakers' volumes
        // and mutes have no part in it.
        std::int32_t v[2];
        for (int ch = 0; ch < 2; ++ch)
            v[ch] =
                static_cast<std::int32_t>(std::int64_t{in[2 * i + ch]} * sourceVolume[ch] / 65535 * volume[ch] / 65535);
        if (channels == 1) {
            out[i] = static_cast<std::int16_t>((v[0] + v[1]) / 2);
        } else {
            out[2 * i] = static_cast<std::int16_t>(v[0]);
            out[2 * i + 1] = static_cast<std::int16_t>(v[1]);
        }
    }
}

void SoundCard::SetWaveOutPeak(int peak) {
    Locked guard(segment_);
    segment_->waveOutPeak = std::clamp(peak, 0, 32767);
}

// Layout and values change under one lock, because the new layout gives the ids to other controls
// and the old values would land on the wrong ones.
void SoundCard::SetLayoutForTesting(SoundLayout layout) {
    Locked guard(segment_);
    segment_->layout = static_cast<std::uint32_t>(layout);
    ResetValues(segment_, layout);
}

// MakeTopology spells out the same names for its lines, so a change here needs one there too.
const char* SoundSourceName(SoundSource source) {
    switch (source) {
    case SoundSource::WaveOut:
        return "Wave Out";
    case SoundSource::LineIn:
        return "Line In";
    case SoundSource::CdAudio:
        return "CD Audio";
    case SoundSource::Aux:
        return "Aux";
    case SoundSource::Microphone:
        return "Microphone";
    }
    return "";
}

} // namespace telvio::sim
