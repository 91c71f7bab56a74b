/*
 * Models a sound processor on the I2C bus that turns a station's sound into stereo samples
 * according to its programmed registers. The bytes of a write are only collected at first;
 * EndTransfer decides by their number whether they store a register, latch a read address or set
 * the control word. Status reads are computed on the spot from the station the callback returns
 * and the selected standard. RenderOutput relies on the same detection, so the reported status and
 * the audible result follow one rule.
 */
#include "sim/board/AudioProcessor.h"

#include <algorithm>

namespace telvio::sim {

namespace {

// The first byte of a write must pass this test. It takes kDemodWrite to kDspRead as one
// contiguous range.
bool IsSubaddress(std::uint8_t sub) {
    return sub == AudioProcessor::kControl || (sub >= AudioProcessor::kDemodWrite && sub <= AudioProcessor::kDspRead);
}

bool IsDemod(std::uint8_t sub) {
    return sub == AudioProcessor::kDemodWrite || sub == AudioProcessor::kDemodRead;
}

// Whether the demodulator run with this standard code hears the station's sound.
bool Fits(std::uint16_t code, const Station& s) {
    // Picture standard and sound system must both match: a PalBG station with NICAM sound fits
    // code 8 but not 3, while one with FM or A2 sound fits 3 but not 8.
    const SoundSystem sys = s.sound.system;
    const bool m = s.standard == VideoStandard::NtscM || s.standard == VideoStandard::PalM;
    const bool dk = s.standard == VideoStandard::PalDK || s.standard == VideoStandard::SecamDK;
    switch (code) {
    case 2:
        return m && sys != SoundSystem::Nicam;
    case 3:
        return s.standard == VideoStandard::PalBG && (sys == SoundSystem::Fm || sys == SoundSystem::A2);
    case 4:
    case 5:
        return dk && (sys == SoundSystem::Fm || sys == SoundSystem::A2);
    case 8:
        return s.standard == VideoStandard::PalBG && sys == SoundSystem::Nicam;
    case 9:
        return s.standard == VideoStandard::SecamL;
    case 10:
        return s.standard == VideoStandard::PalI;
    case 11:
        return dk && sys == SoundSystem::Nicam;
    case 0x20:
    case 0x21:
        return m && (sys == SoundSystem::Btsc || sys == SoundSystem::Fm);
    default:
        return false;
    }
}

// The code that automatic selection settles on. Where Fits accepts two codes one is chosen: a D/K
// station without NICAM gives 4, not 5, and a BTSC station gives 0x20, not 0x21.
std::uint16_t AutoStandard(const Station& s) {
    const SoundSystem sys = s.sound.system;
    switch (s.standard) {
    case VideoStandard::NtscM:
    case VideoStandard::PalM:
        return sys == SoundSystem::Btsc ? 0x20 : 2;
    case VideoStandard::PalBG:
        return sys == SoundSystem::Nicam ? 8 : 3;
    case VideoStandard::PalI:
        return 10;
    case VideoStandard::PalDK:
    case VideoStandard::SecamDK:
        return sys == SoundSystem::Nicam ? 11 : 4;
    case VideoStandard::SecamL:
        return 9;
    }
    return 0;
}

// Codes 9 and 10 pass even when the station has no NICAM sound, so the callers check the station's
// sound system as well.
bool IsNicamStandard(std::uint16_t code) {
    return code >= 8 && code <= 11;
}

} // namespace

AudioProcessor::AudioProcessor(std::uint8_t version, std::uint8_t revision, std::function<const Station*()> sound)
    : version_(version), revision_(revision), sound_(std::move(sound)) {}

bool AudioProcessor::Select(bool read) {
    // A read starts again at the high byte of the latched register; a write drops whatever an
    // unfinished transfer left behind.
    if (read)
        readIndex_ = 0;
    else
        bytes_.clear();
    return true;
}

bool AudioProcessor::WriteByte(std::uint8_t value) {
    if (bytes_.empty() && !IsSubaddress(value))
        return false;
    // Control takes three bytes in all, the other subaddresses five: subaddress, two address
    // bytes, two value bytes.
    std::size_t limit = bytes_.empty() || bytes_[0] != kControl ? 5 : 3;
    if (bytes_.size() >= limit)
        return false;
    bytes_.push_back(value);
    return true;
}

void AudioProcessor::EndTransfer(bool stop) {
    (void)stop;
    if (bytes_.empty())
        return;
    const std::uint8_t sub = bytes_[0];
    if (sub == kControl) {
        if (bytes_.size() == 3) {
            control_ = static_cast<std::uint16_t>(bytes_[1] << 8 | bytes_[2]);
            // Bit 15 is the reset. It empties both register maps, so no standard is selected until
            // one is written again, and since the bit stays in the control word, RenderOutput is
            // silent until 0 is written there.
            if (control_ & 0x8000) {
                demod_.clear();
                dsp_.clear();
            }
        }
    } else if (bytes_.size() >= 3) {
        // Five bytes store a value, three only latch the address for a later read, four do
        // nothing. In [sub, 0x00, 0x20, 0x00, 0x03] the register is 0x0020 and the value 0x0003.
        const auto reg = static_cast<std::uint16_t>(bytes_[1] << 8 | bytes_[2]);
        if (bytes_.size() == 5) {
            const auto value = static_cast<std::uint16_t>(bytes_[3] << 8 | bytes_[4]);
            (IsDemod(sub) ? demod_ : dsp_)[reg] = value;
        } else if (bytes_.size() == 3) {
            readSub_ = sub;
            readReg_ = reg;
        }
    }
    bytes_.clear();
}

std::uint8_t AudioProcessor::ReadByte() {
    // The high byte goes out first: a register holding 0x0120 reads as 0x01, 0x20, then 0xFF for
    // further bytes.
    std::uint16_t value = IsDemod(readSub_) ? ReadDemod(readReg_) : ReadDsp(readReg_);
    int index = readIndex_++;
    if (index == 0)
        return static_cast<std::uint8_t>(value >> 8);
    if (index == 1)
        return static_cast<std::uint8_t>(value);
    return 0xFF;
}

std::uint16_t AudioProcessor::DetectedStandard() const {
    const Station* s = sound_ ? sound_() : nullptr;
    // Looks in the map directly, because ReadDemod calls this method and would recurse without
    // end.
    auto it = demod_.find(kStandardSelect);
    std::uint16_t code = it == demod_.end() ? 0 : it->second;
    if (s == nullptr || code == 0)
        return 0;
    if (code == 1)
        return AutoStandard(*s);
    return Fits(code, *s) ? code : 0;
}

std::uint16_t AudioProcessor::ReadDemod(std::uint16_t reg) const {
    const Station* s = sound_ ? sound_() : nullptr;
    const std::uint16_t standard = DetectedStandard();
    switch (reg) {
    case kStandardDetected:
        return standard;
    case kNicamStatus: {
        if (s == nullptr || !IsNicamStandard(standard) || s->sound.system != SoundSystem::Nicam)
            return 0;
        // Bit 0 reports NICAM and the mode sits above it, so stereo reads 1, bilingual 3 and
        // anything else 5.
        int mode = s->sound.mode == SoundMode::Stereo ? 0 : s->sound.mode == SoundMode::Bilingual ? 1 : 2;
        return static_cast<std::uint16_t>(1 | mode << 1);
    }
    case kStereoIdent: {
        // The identification of a dual-carrier station, or the pilot of a multiplex one, under a standard
        // that demodulates it.
        if (s == nullptr)
            return 0;
        const bool dual = s->sound.system == SoundSystem::A2 && standard >= 2 && standard <= 5;
        const bool multiplex = s->sound.system == SoundSystem::Btsc && (standard == 0x20 || standard == 0x21);
        if (!dual && !multiplex)
            return 0;
        if (s->sound.mode == SoundMode::Stereo)
            return 0x0040;
        if (s->sound.mode == SoundMode::Bilingual)
            return 0x0100;
        return 0;
    }
    default: {
        auto it = demod_.find(reg);
        return it == demod_.end() ? 0 : it->second;
    }
    }
}

std::uint16_t AudioProcessor::ReadDsp(std::uint16_t reg) const {
    if (reg == kVersion)
        return static_cast<std::uint16_t>(version_ << 8 | revision_);
    if (reg == kPilotLevel) {
        // The level is derived from the identification, so the two registers cannot disagree.
        // Bilingual sound gives -100, which reads as 0xFF9C.
        std::uint16_t ident = ReadDemod(kStereoIdent);
        if (ident & 0x0040)
            return 100;
        if (ident & 0x0100)
            return static_cast<std::uint16_t>(-100);
        return 0;
    }
    auto it = dsp_.find(reg);
    return it == dsp_.end() ? 0 : it->second;
}

void AudioProcessor::RenderOutput(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo,
                                  std::size_t frames) const {
    if (!stereo)
        return;
    // Silence is written first, so each early return below leaves a valid, quiet buffer.
    std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
    const Station* s = sound_ ? sound_() : nullptr;
    if (s == nullptr || control_ != 0 || frames == 0)
        return;
    const std::uint16_t route = ReadDsp(kMainRoute);
    // The high byte picks the source, bits 4-7 the channel matrix: 0x0120 is source 1 (NICAM) with
    // left and right kept apart. A route never written reads 0: source 0, first language.
    const int source = route >> 8;
    const int matrix = route & 0xF0;
    const std::uint16_t standard = DetectedStandard();
    if (standard == 0 || source > 1)
        return;
    if (source == 1 && (!IsNicamStandard(standard) || s->sound.system != SoundSystem::Nicam))
        return;
    // A volume never written reads 0 and gives silence. The cap at kFullVolume keeps the scaling
    // below from exceeding the sample range.
    const int volume = std::min(ReadDsp(kMainVolume) >> 4, kFullVolume);
    if (volume == 0)
        return;
    SoundChannel left = SoundChannel::Mono;
    SoundChannel right = SoundChannel::Mono;
    if (matrix == 0x00) {
        left = right = SoundChannel::LanguageA;
    } else if (matrix == 0x10) {
        left = right = SoundChannel::LanguageB;
    } else if (matrix == 0x20) {
        left = SoundChannel::Left;
        right = SoundChannel::Right;
    }
    // The first language of a stereo pair is what a mono receiver hears: the mix.
    if (s->sound.mode != SoundMode::Bilingual && matrix == 0x00)
        left = right = SoundChannel::Mono;
    std::vector<std::int16_t> l(frames), r(frames);
    RenderSound(s->sound, left, firstSample, sampleRate, l.data(), frames);
    RenderSound(s->sound, right, firstSample, sampleRate, r.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = static_cast<std::int16_t>(l[i] * volume / kFullVolume);
        stereo[2 * i + 1] = static_cast<std::int16_t>(r[i] * volume / kFullVolume);
    }
}

} // namespace telvio::sim
