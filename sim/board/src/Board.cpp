/*
 * Assembles a simulated capture board from its configuration and runs it field by field. Register,
 * PCI and I2C accesses come in under one lock, which also guards the chips and bus devices behind
 * them. A field clock calls OnField, which takes a snapshot of the selected signal under the lock,
 * hands the field to the sink and the codec without it, and then raises an interrupt. The
 * interrupt routine answers with TakeInterrupt and then AcknowledgeInterrupt, whose counters let
 * the next field, or in virtual time the same one, go on.
 */
#include "sim/board/Board.h"

#include "CodecLookahead.h"

#include "sim/signal/VbiLine.h"
#include "win32/clock.h"

#include <algorithm>
#include <chrono>

namespace telvio::sim {

namespace {

// How long a field waits for the interrupt routine's acknowledgement (real time). A kernel that keeps up
// answers in microseconds; the bound only matters when nobody answers (a lost interrupt).
constexpr auto kAcknowledgeWait = std::chrono::milliseconds(100);
// In virtual time a field waits for its own acknowledgement; a loaded machine can take long to schedule the
// interrupt thread, so the bound there is generous (it only runs out when an interrupt was dropped).
constexpr auto kVirtualAcknowledgeWait = std::chrono::milliseconds(2000);
constexpr std::uint8_t kAudioSwitchAddress = 0x80;
constexpr std::uint8_t kEncoderAddress = 0x54;
constexpr std::uint8_t kEepromAddress = 0xA0;
constexpr std::uint8_t kMuxTuner = 1;
constexpr std::uint8_t kMuxComposite = 2;
constexpr std::uint8_t kMuxInput4 = 6;
constexpr std::uint8_t kMuxSVideo = 8;
constexpr std::uint8_t kInputSelectBit = 0x20; // chip 1's indirect registers 42 and 43

bool AllZero(const std::array<std::uint8_t, Eeprom::kSize>& a) {
    return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

Board::Board(BoardConfig config, World world)
    : config_(std::move(config)), world_(std::move(world)), engine_(codec_), pci_(config_.pci), clock_(scheduler_) {
    // At least one chip must exist, because OnField and InterruptEnableLocked use chips_[0]
    // without a check. Four EEPROMs at most keeps their addresses within 0xA0 to 0xA6.
    config_.chipCount = std::clamp(config_.chipCount, 1, 4);
    config_.eepromCount = std::clamp(config_.eepromCount, 0, 4);
    // An all-zero description counts as not given, and one is composed from the configuration,
    // which by now has its final chip and EEPROM counts.
    if (AllZero(config_.description))
        config_.description = BoardDescription(config_, "VT2-0000001");
    sockets_[0] = config_.composite ? std::make_shared<const Station>(*config_.composite) : nullptr;
    sockets_[1] = config_.svideo ? std::make_shared<const Station>(*config_.svideo) : nullptr;
    sockets_[2] = config_.input4 ? std::make_shared<const Station>(*config_.input4) : nullptr;
    sockets_[3] = config_.input5 ? std::make_shared<const Station>(*config_.input5) : nullptr;

    if (!config_.decoderAddresses.empty()) {
        // The decoder asks the board for its signal through SignalForMux. That happens while lock_
        // is already held, for instance during an I2C read, so SignalForMux and what it calls must
        // not lock the mutex themselves.
        decoder_ = std::make_unique<VideoDecoder>(static_cast<const DecoderInputs&>(*this), config_.decoderVariant);
        for (std::uint8_t a : config_.decoderAddresses)
            bus_.Attach(a, decoder_.get());
    }
    if (config_.encoderFitted) {
        encoder_ = std::make_unique<TvEncoder>();
        bus_.Attach(kEncoderAddress, encoder_.get());
    }
    if (config_.tunerFitted) {
        tuner_ = std::make_unique<Tuner>(world_, config_.tunerIntermediateHz);
        bus_.Attach(config_.tunerAddress, tuner_.get());
    }
    if (config_.audioSwitchFitted) {
        // This callback and the audio processor's also run with lock_ held, so TunerSound must not
        // take it.
        switch_ = std::make_unique<AudioSwitch>([this] { return TunerSound() != nullptr; });
        bus_.Attach(kAudioSwitchAddress, switch_.get());
    }
    if (config_.audioProcessorFitted) {
        audio_ = std::make_unique<AudioProcessor>(config_.audioProcessorVersion, config_.audioProcessorRevision,
                                                  [this] { return TunerSound(); });
        bus_.Attach(config_.audioProcessorAddress, audio_.get());
    }
    // Only the first EEPROM carries the board description; the others start out erased, with every
    // byte 0xFF.
    std::array<std::uint8_t, Eeprom::kSize> erased;
    erased.fill(0xFF);
    for (int i = 0; i < config_.eepromCount; ++i) {
        eeproms_.push_back(
            std::make_unique<Eeprom>(i == 0 ? config_.description : erased, config_.eepromBusyNanoseconds));
        // The low bit of an I2C address byte is the read/write flag, so devices are two apart:
        // 0xA0, 0xA2, 0xA4, 0xA6.
        bus_.Attach(static_cast<std::uint8_t>(kEepromAddress + 2 * i), eeproms_.back().get());
    }
    engine_.SetPortsInverted(config_.codecPortsInverted);
    // The codec engine hangs on the first chip only; the others get a null pointer.
    for (int i = 0; i < config_.chipCount; ++i)
        chips_.push_back(std::make_unique<CaptureChip>(i, i == 0 ? &engine_ : nullptr));
    pci_.SetInterrupt(config_.interruptLine, 1);
    // One buffer of 19 lines of 1440 bytes, 27,360 bytes in all, kept on the heap and reused from
    // field to field.
    vbiLines_ = std::make_unique<std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>>();
}

Board::~Board() {
    // The clock's callback and the rate timer use this object's members, so both are stopped
    // before any member is destroyed.
    Stop();
}

// --- the bus side ----------------------------------------------------------------------------------------------

std::uint32_t Board::ReadRegister(int chip, std::uint32_t offset, int width) {
    std::lock_guard<std::mutex> guard(lock_);
    // An absent chip reads as all ones, as an unanswered PCI read does. The test hooks further
    // down give 0 instead.
    if (chip < 0 || chip >= static_cast<int>(chips_.size()))
        return 0xFFFFFFFF;
    return chips_[static_cast<std::size_t>(chip)]->Read(offset, width);
}

void Board::WriteRegister(int chip, std::uint32_t offset, int width, std::uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (chip < 0 || chip >= static_cast<int>(chips_.size()))
        return;
    chips_[static_cast<std::size_t>(chip)]->Write(offset, width, value);
}

void Board::ReadPciConfig(std::uint32_t offset, std::uint8_t* data, std::uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    pci_.Read(offset, data, length);
}

void Board::WritePciConfig(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    pci_.Write(offset, data, length);
}

void Board::SetBarAddress(int chip, std::uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    pci_.SetBar(chip, address, CaptureChip::kWindowSize);
}

bool Board::I2cWrite(std::uint8_t address, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    std::lock_guard<std::mutex> guard(lock_);
    return bus_.Write(address, first, second);
}

bool Board::I2cWriteRead(std::uint8_t readAddress, std::span<const std::uint8_t> write, std::span<std::uint8_t> read) {
    // The lock spans the whole transfer, so no other thread can move a device's register pointer
    // between the write and the read.
    std::lock_guard<std::mutex> guard(lock_);
    return bus_.WriteRead(readAddress, write, read);
}

bool Board::I2cReadOne(std::uint8_t readAddress, std::uint8_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    return bus_.ReadOne(readAddress, value);
}

// --- inputs ----------------------------------------------------------------------------------------------------

VideoSource Board::SourceForMux(std::uint8_t mux) const {
    if (mux == kMuxTuner)
        return VideoSource::Tuner;
    if (mux == kMuxSVideo)
        return VideoSource::SVideo;
    if (config_.boardType == 5) {
        // The second chip's indirect registers 42 and 43 switch the extra sockets.
        bool input5 = chips_.size() > 1 && (chips_[1]->Indirect(42) & kInputSelectBit) &&
                      (chips_[1]->Indirect(43) & kInputSelectBit);
        if (mux == 0)
            return VideoSource::Composite;
        if (mux == kMuxComposite || mux == kMuxInput4)
            return input5 ? VideoSource::Input5 : VideoSource::Input4;
        return VideoSource::None;
    }
    // On the other board types setting 2 is the composite socket, and settings not handled above
    // carry nothing.
    return mux == kMuxComposite ? VideoSource::Composite : VideoSource::None;
}

InputSignal Board::SignalOf(VideoSource source) const {
    InputSignal s;
    s.source = source;
    const Station* local = nullptr;
    switch (source) {
    case VideoSource::None:
        return s;
    case VideoSource::Tuner: {
        if (!tuner_)
            return s;
        Reception r = tuner_->Receive();
        // The noise level is kept even when no station is received, so an empty channel still says
        // how noisy its picture is. A noise-only station counts as none: station and lock stay at
        // their defaults.
        s.noise = r.pictureNoise;
        if (r.station != nullptr && !r.station->noiseOnly) {
            s.station = r.station;
            s.standard = r.station->standard;
            s.locked = r.videoLock;
        }
        return s;
    }
    case VideoSource::Composite:
        local = sockets_[0].get();
        break;
    case VideoSource::SVideo:
        local = sockets_[1].get();
        break;
    case VideoSource::Input4:
        local = sockets_[2].get();
        break;
    case VideoSource::Input5:
        local = sockets_[3].get();
        break;
    }
    // A plugged socket is always locked and free of noise. An empty one returns only its source,
    // with no station.
    if (local != nullptr) {
        s.station = local;
        s.standard = local->standard;
        s.locked = true;
        s.noise = 0;
    }
    return s;
}

InputSignal Board::SignalForMux(std::uint8_t mux) const {
    return SignalOf(SourceForMux(mux));
}

void Board::RenderAudioOutput(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo,
                              std::size_t frames) {
    if (!stereo)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // A fitted audio processor decides alone what is heard. Otherwise the sound passes the audio
    // switch as mono on both channels, and a board without a switch stays silent.
    if (audio_) {
        audio_->RenderOutput(firstSample, sampleRate, stereo, frames);
        return;
    }
    std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
    const Station* s = TunerSound();
    if (!switch_ || switch_->TunerSoundMuted() || s == nullptr)
        return;
    std::vector<std::int16_t> mono(frames);
    RenderSound(s->sound, SoundChannel::Mono, firstSample, sampleRate, mono.data(), frames);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
}

const Station* Board::TunerSound() const {
    if (!tuner_)
        return nullptr;
    Reception r = tuner_->Receive();
    // Sound needs a video lock as well: a station received too poorly for that counts as silent,
    // and the audio switch then clears its sound bit. The caller holds lock_.
    if (r.station == nullptr || r.station->noiseOnly || !r.videoLock)
        return nullptr;
    return r.station;
}

FieldRate Board::RateLocked() const {
    // Gives the field rate for the present input; the caller holds lock_. A picture sets the rate
    // by its line count. Without one the decoder's configured standard decides, and without a
    // decoder the 525-line rate applies.
    if (!decoder_)
        return kFieldRate525;
    InputSignal s = decoder_->Signal();
    if (s.HasPicture())
        return FieldRateForLines(Describe(s.standard).lines);
    return decoder_->ConfiguredFor525() ? kFieldRate525 : kFieldRate625;
}

// --- wiring ----------------------------------------------------------------------------------------------------

void Board::SetFrameBuffer(std::uint8_t* base, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.SetFrameBuffer(base, size);
}

void Board::SetFieldSink(FieldSink* sink) {
    std::lock_guard<std::mutex> guard(lock_);
    sink_ = sink;
}

void Board::SetInterruptRaiser(std::function<bool()> raise) {
    std::lock_guard<std::mutex> guard(lock_);
    raise_ = std::move(raise);
}

void Board::SetInterruptConsumer(bool connected) {
    std::lock_guard<std::mutex> guard(lock_);
    consumer_ = connected;
    // Wakes a field that is waiting in OnField: once the consumer is gone, nobody will
    // acknowledge, and the wait must end now rather than at its time limit.
    acknowledged_.notify_all();
}

bool Board::InterruptConsumerConnected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return consumer_;
}

void Board::Start() {
    FieldRate rate;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rate = RateLocked();
        rate_ = rate;
        stopping_ = false;
    }
    // Started after the lock is released, because the callback leads to OnField, which takes lock_
    // itself.
    clock_.Start(rate, [this](const Field& f) { OnField(f.index, f.dueNanoseconds); });
}

void Board::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set and announced before the clock is stopped, so that a field waiting for an
        // acknowledgement lets go at once. It also keeps later fields from scheduling another rate
        // change.
        stopping_ = true;
        acknowledged_.notify_all();
    }
    clock_.Stop();
    Scheduler::TimerId pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending = rateTimer_;
        rateTimer_ = 0;
    }
    // Cancelled without lock_, because the timer's callback takes that lock before it finishes.
    if (pending != 0)
        scheduler_.Cancel(pending);
}

// --- fields and interrupts -------------------------------------------------------------------------------------

void Board::OnField(std::uint64_t clockIndex, std::int64_t startNanoseconds) {
    // Works in stages: everything the field needs is copied into ctx under the lock, the sink and
    // the codec then run without it, and the lock is taken again for the interrupt bookkeeping.
    // Register accesses from other threads are thus not held up while a field is rendered.
    FieldContext ctx;
    std::shared_ptr<const Station> keep;
    FieldSink* sink = nullptr;
    bool wantVbi = false;
    bool vbiGate = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++fields_;
        nextIndex_ = clockIndex + 1;
        InputSignal signal = decoder_ ? decoder_->Signal() : InputSignal{};
        // The signal points at a station that a socket may own. Holding a reference keeps that
        // station alive for the unlocked part below, even if SetSocketForTesting replaces it
        // meanwhile.
        for (const auto& socket : sockets_)
            if (socket && socket.get() == signal.station)
                keep = socket;
        // Without a picture the decoder's setup stands in for the source: PalBG for 625 lines,
        // NtscM for 525 lines or when there is no decoder.
        const VideoStandard standard =
            signal.HasPicture()
                ? signal.standard
                : (decoder_ && !decoder_->ConfiguredFor525() ? VideoStandard::PalBG : VideoStandard::NtscM);
        const StandardInfo& info = Describe(standard);
        // The broadcast field on the air: parity follows it, and it alternates from field to field.
        if (!anchored_ || info.lines != Describe(timeStandard_).lines) {
            // Ties the clock's index to the broadcast time, at the first field and whenever the
            // line count changes. With index 10 and broadcast field 1000 the base is 990, so index
            // 11 gives 1001. The subtraction is unsigned, and adding the index back undoes any
            // wrap.
            std::uint64_t now = FieldTimeFromWallClock(win32::clock::WallNanoseconds(), standard).field;
            broadcastBase_ = now - clockIndex;
            // Keeps the parity alternating across a change of line count. If the last field was
            // even and the new time also gives an even one, say 1000, the base moves up by one and
            // this field becomes 1001.
            if (anchored_ && static_cast<int>(now & 1) == lastParity_)
                ++broadcastBase_;
            timeStandard_ = standard;
            anchored_ = true;
        }
        const std::uint64_t broadcast = broadcastBase_ + clockIndex;
        const int parity = static_cast<int>(broadcast & 1);
        lastParity_ = parity;
        const FieldRate rate = FieldRateForLines(info.lines);
        // A change that arrives while a timer is still pending is skipped here. Since rate_ then
        // keeps its old value, the comparison fails again at a later field and the change is made
        // up.
        if (!(rate == rate_) && !stopping_ && rateTimer_ == 0) {
            rate_ = rate;
            // Deferred to a timer so that SetRate runs outside the clock's own field callback and
            // without lock_. The timer's callback needs the lock to clear rateTimer_, so it cannot
            // do so before the new id has been stored here.
            rateTimer_ = scheduler_.After(0, [this, rate] {
                clock_.SetRate(rate);
                std::lock_guard<std::mutex> g(lock_);
                rateTimer_ = 0;
            });
        }
        // Bit 0 is the parity, bit 1 a picture, bit 4 a 525-line standard, and the upper half the
        // low 16 bits of the field count. Field 3, parity 1, with a 525-line picture gives
        // 0x00030013.
        chips_[0]->SetFieldStatus(static_cast<std::uint32_t>(parity) | (signal.HasPicture() ? 0x2u : 0u) |
                                  (info.lines == 525 ? 0x10u : 0u) | static_cast<std::uint32_t>(fields_ << 16));

        ctx.index = fields_;
        ctx.parity = parity;
        ctx.signal = signal;
        ctx.time = FieldTime{broadcast, 0, startNanoseconds};
        ctx.decoderVariant = config_.decoderVariant;
        ctx.levelOffset = decoder_ ? decoder_->Brightness() : 0;
        if (decoder_)
            ctx.picture = {decoder_->Brightness(), decoder_->Contrast(), decoder_->Saturation(), decoder_->Hue()};
        // PAL-M counts as 2, because the line count is tested before the colour system. Without a
        // picture the value is 1 or 2, never 3.
        if (signal.HasPicture())
            ctx.lineStandard = info.lines == 525 ? 2 : (info.colour == ColourSystem::Secam ? 3 : 1);
        else
            ctx.lineStandard = standard == VideoStandard::NtscM ? 2 : 1;
        vbiGate = decoder_ && decoder_->VbiEnabled();
        ctx.codecPlayback = engine_.Decompressing() && codec_.Register(JpegCodec::kMode) == 0;
        sink = sink_;
    }
    if (sink != nullptr) {
        // The lines are rendered only when the sink asks for them.
        wantVbi = sink->WantsVbi();
        if (wantVbi) {
            auto& lines = *vbiLines_;
            for (int n = kVbiFirstLine; n <= kVbiLastLine; ++n) {
                auto& line = lines[static_cast<std::size_t>(n - kVbiFirstLine)];
                // With slicing off or no picture the lines are blank but still marked valid, so
                // the sink gets a full set in either case.
                if (vbiGate && ctx.signal.HasPicture())
                    RenderVbiLine(*ctx.signal.station, ctx.time, n, line.data());
                else
                    MakeBlankVbiLine(line.data());
            }
            // Points at the board's single buffer, which the next field with VBI overwrites; a
            // sink that needs the lines for longer must copy them.
            ctx.vbiLines = vbiLines_.get();
            ctx.vbiLinesValid = true;
        }
        // Called without lock_, so the sink can use the board's locking methods from here without
        // deadlock.
        sink->OnField(ctx);
    }
    // The codec works on the field after the video port took it, and its interrupts go with the field's.
    const std::uint32_t codecBits = RunCodec(ctx);

    // The previous field's interrupt must have been served before this one is raised. In real time it
    // normally has been long before; in virtual time each field waits for its own (below), so that an advance
    // of the clock returns with every field served.
    const bool virtualTime = win32::clock::IsVirtualTime();
    std::function<bool()> raise;
    std::uint64_t sequence = 0;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!virtualTime)
            acknowledged_.wait_for(guard, kAcknowledgeWait,
                                   [&] { return !consumer_ || stopping_ || answered_ >= raised_; });
        // A source whose enable bit is clear raises nothing: its event is gone, not held back.
        const std::uint32_t raised = (kInterruptField | codecBits) & InterruptEnableLocked();
        if (raised == 0)
            return;
        // Bits of fields not yet served add up, while parity and field number are those of the
        // newest field.
        pending_.bits |= raised;
        pending_.parity = ctx.parity;
        pending_.field = ctx.index;
        // A lost interrupt leaves its bits pending but does not count in raised_, so no field
        // waits for it. The next interrupt that gets through delivers those bits too.
        if (lose_ > 0) {
            --lose_;
        } else if (raise_) {
            // Copied so that it can be called after the lock is released: the interrupt routine
            // calls TakeInterrupt, which needs the lock.
            raise = raise_;
            sequence = ++raised_;
        }
    }
    if (!raise)
        return;
    // A lost interrupt is never answered: the field does not wait for it.
    if (!raise() || !virtualTime)
        return;
    std::unique_lock<std::mutex> guard(lock_);
    // Waits for this field's own number, not for the latest one. The wait also ends when the
    // consumer disconnects, when the board stops or when the time limit runs out.
    acknowledged_.wait_for(guard, kVirtualAcknowledgeWait,
                           [&] { return !consumer_ || stopping_ || answered_ >= sequence; });
}

std::uint32_t Board::InterruptEnableLocked() const {
    // Four sources, one per bit of the low nibble. The caller holds lock_.
    return chips_[0]->Latched(CaptureChip::kInterruptEnable, 1) & 0xF;
}

bool Board::TakeInterrupt(InterruptEvent* event) {
    std::lock_guard<std::mutex> guard(lock_);
    // False means nothing is pending; the event is then left untouched.
    if (pending_.bits == 0)
        return false;
    if (event != nullptr)
        *event = pending_;
    // One call takes all pending sources and covers every interrupt raised so far. With raised_ at
    // 7 and answered_ at 5, taken_ becomes 7, and the acknowledgement then releases the waits for
    // both 6 and 7.
    pending_.bits = 0;
    taken_ = raised_;
    return true;
}

void Board::AcknowledgeInterrupt() {
    std::lock_guard<std::mutex> guard(lock_);
    // Answers only what TakeInterrupt saw. An interrupt raised between the two calls is not in
    // taken_, so it stays unanswered until the routine has taken it as well.
    answered_ = taken_;
    acknowledged_.notify_all();
}

// --- test hooks ------------------------------------------------------------------------------------------------

std::int64_t Board::TunedFrequencyForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return tuner_ ? tuner_->TunedHz() : 0;
}

VideoSource Board::SelectedInputForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return decoder_ ? SourceForMux(decoder_->Mux()) : VideoSource::None;
}

InputSignal Board::SelectedSignalForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return decoder_ ? decoder_->Signal() : InputSignal{};
}

std::uint32_t Board::LatchedRegisterForTesting(int chip, std::uint32_t offset, int width) {
    std::lock_guard<std::mutex> guard(lock_);
    if (chip < 0 || chip >= static_cast<int>(chips_.size()))
        return 0;
    return chips_[static_cast<std::size_t>(chip)]->Latched(offset, width);
}

std::uint8_t Board::IndirectRegisterForTesting(int chip, std::uint8_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (chip < 0 || chip >= static_cast<int>(chips_.size()))
        return 0;
    return chips_[static_cast<std::size_t>(chip)]->Indirect(index);
}

int Board::SourceZeroRearmsForTesting(int chip) {
    std::lock_guard<std::mutex> guard(lock_);
    if (chip < 0 || chip >= static_cast<int>(chips_.size()))
        return 0;
    return chips_[static_cast<std::size_t>(chip)]->SourceZeroRearms();
}

std::uint8_t Board::DecoderRegisterForTesting(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    return decoder_ ? decoder_->Read(reg) : 0;
}

std::uint8_t Board::EncoderRegisterForTesting(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    return encoder_ ? encoder_->Register(reg) : 0;
}

std::uint8_t Board::AudioSwitchRegisterForTesting(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    return switch_ ? switch_->Register(reg) : 0;
}

bool Board::SetStationSoundForTesting(std::string_view name, const Sound& sound) {
    std::lock_guard<std::mutex> guard(lock_);
    // The board's own copy of the world: the tuner and the audio processor read it under this lock.
    auto* station = const_cast<Station*>(world_.Find(name));
    if (station == nullptr)
        return false;
    // Changes the station in place, so a tuner already on it has the new sound at the next read or
    // rendering, without retuning.
    station->sound = sound;
    return true;
}

std::uint16_t Board::AudioProcessorControlForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return audio_ ? audio_->Control() : 0;
}

std::uint8_t Board::TunerBandByteForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return tuner_ ? tuner_->BandByte() : 0;
}

std::array<std::uint8_t, Eeprom::kSize> Board::EepromForTesting(int device) {
    std::lock_guard<std::mutex> guard(lock_);
    // A device that is not fitted gives an array of zeros, unlike an erased one, which holds 0xFF.
    if (device < 0 || device >= static_cast<int>(eeproms_.size()))
        return {};
    return eeproms_[static_cast<std::size_t>(device)]->Contents();
}

std::uint8_t Board::CodecRegisterForTesting(std::uint16_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    return codec_.Register(address);
}

std::uint16_t Board::CodecEngineControlForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return engine_.Control();
}

std::uint64_t Board::FieldsForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return fields_;
}

std::vector<I2cTransfer> Board::I2cTransfersForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return bus_.TransfersForTesting();
}

void Board::ClearI2cTransfersForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    bus_.ClearTransfersForTesting();
}

void Board::RefuseI2cForTesting(std::uint8_t address, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    bus_.RefuseTransfersForTesting(address, count);
}

void Board::RefuseTunerForTesting(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    bus_.RefuseTransfersForTesting(config_.tunerAddress, count);
}

void Board::LoseInterruptsForTesting(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative count means none. Fields whose interrupt sources are all disabled do not use up
    // the count, because OnField returns before reaching it.
    lose_ = std::max(0, count);
}

void Board::SetSocketForTesting(VideoSource socket, std::optional<Station> station) {
    // An empty optional unplugs the socket. The station is replaced as a whole rather than
    // altered, since a field in progress may still hold the old one.
    std::shared_ptr<const Station> s = station ? std::make_shared<const Station>(std::move(*station)) : nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    switch (socket) {
    case VideoSource::Composite:
        sockets_[0] = std::move(s);
        break;
    case VideoSource::SVideo:
        sockets_[1] = std::move(s);
        break;
    case VideoSource::Input4:
        sockets_[2] = std::move(s);
        break;
    case VideoSource::Input5:
        sockets_[3] = std::move(s);
        break;
    // The tuner and None have no socket, so the call changes nothing for them.
    default:
        break;
    }
}

void Board::RunFieldForTesting() {
    std::uint64_t index;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Runs one field on the calling thread, with the index that follows the last one. OnField
        // advances nextIndex_, so repeated calls alternate in parity as clocked fields do. The
        // lock is released first because OnField takes it.
        index = nextIndex_;
    }
    OnField(index, win32::clock::MonotonicNanoseconds());
}

} // namespace telvio::sim
