/*
 * Keeps one set of capture parameters together with the data rate they imply, and turns them into
 * video and audio format blocks. Setters whose field affects the rate end in UpdateDataRate, which
 * caches the result for the streams switched on. MPEG rates are worked out here from the bit
 * rates; the other types ask a provider shared by all presets, which is given the same format
 * blocks. The provider has to be set before those types yield a rate other than zero. The object's
 * bytes are also its stored form, so the field layout is fixed.
 */
#include "RecordPreset.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr int kAudioBitRates[10] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192};

constexpr DWORD FourCC(char a, char b, char c, char d) {
    // The first character lands in the lowest byte: 'Y','U','Y','2' gives 0x32595559. Going
    // through BYTE keeps a negative char from spreading its sign into the higher bytes.
    return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
           static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

// 100-ns units per frame; 0 for a rate that has no frame time (0, negative or not a number). The panels offer the
// nominal rates (30, 25); a 525-line card runs 1000/1001 slower than its nominal rate (30 is 29.97), and the frame
// time is the one the card delivers, or a file would declare less time than it holds.
REFERENCE_TIME FrameTime(float rate, int standard) {
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (!(rate > 0.0f))
        return 0;
    // These three bits are the DirectShow NTSC standards. At rate 30 with standard 1 the time is
    // 1.001 / 30 s, rounded to 333667 units; with none of the bits set it is cut to 333333.
    const bool lines525 = (standard & 7) != 0;
    const double time = (lines525 ? 1.001 : 1.0) / static_cast<double>(rate) / 0.0000001;
    // A tiny rate gives a time beyond 64 bits, and converting that to an integer would be
    // undefined.
    if (time >= static_cast<double>(std::numeric_limits<REFERENCE_TIME>::max()))
        return 0;
    return static_cast<REFERENCE_TIME>(lines525 ? std::llround(time) : time);
}

} // namespace

IVideoDataRate* CRecordPreset::s_pDataRate = nullptr;

// The asserts sit in a member function because offsetof needs access to the private fields. Encode
// and Decode copy the object as raw bytes, so a moved or resized field would make presets already
// stored read back wrongly.
void CRecordPreset::CheckLayout() {
    static_assert(sizeof(CRecordPreset) == 68, "record preset");
    static_assert(offsetof(CRecordPreset, m_nAudioChannels) == 4 && offsetof(CRecordPreset, m_nSamplingRate) == 12 &&
                      offsetof(CRecordPreset, m_dwVideoDataRate) == 16 && offsetof(CRecordPreset, m_nBFrames) == 28 &&
                      offsetof(CRecordPreset, m_fFrameRate) == 32 && offsetof(CRecordPreset, m_fDataRate) == 36 &&
                      offsetof(CRecordPreset, m_videoSize) == 40 && offsetof(CRecordPreset, m_nVideoQuality) == 48 &&
                      offsetof(CRecordPreset, m_nVideoType) == 52 && offsetof(CRecordPreset, m_nVideoStandard) == 56 &&
                      offsetof(CRecordPreset, m_nFrameSequence) == 60 &&
                      offsetof(CRecordPreset, m_nAudioDataRate) == 64,
                  "record preset layout");
}

CRecordPreset::CRecordPreset(int videoType)
    : m_bRecordVideo(1), m_bRecordAudio(1), m_padding{0, 0}, m_nAudioChannels(2), m_nBitsPerSample(16),
      m_nSamplingRate(44100), m_dwVideoDataRate(2048), m_nMotionEstimation(5), m_nPFrames(3), m_nBFrames(2),
      m_fFrameRate(30.0f), m_fDataRate(0.86f), m_videoSize(352, 240), m_nVideoQuality(1), m_nVideoType(videoType),
      m_nVideoStandard(1), m_nFrameSequence(0), m_nAudioDataRate(9) {
    // Replaces several of the starting values above: 352 x 240 at quality 2 gives a video rate of
    // 2800 and a motion estimation of 10. It reads m_videoSize, so the size must be set by then.
    SetVideoQuality(2);
    UpdateDataRate();
}

// Compares field by field and leaves the padding out. The cached data rate takes part, so two
// presets with equal settings but rates obtained from different providers are not equal.
bool CRecordPreset::operator==(const CRecordPreset& other) const {
    return m_bRecordVideo == other.m_bRecordVideo && m_bRecordAudio == other.m_bRecordAudio &&
           m_nAudioChannels == other.m_nAudioChannels && m_nBitsPerSample == other.m_nBitsPerSample &&
           m_nSamplingRate == other.m_nSamplingRate && m_dwVideoDataRate == other.m_dwVideoDataRate &&
           m_nMotionEstimation == other.m_nMotionEstimation && m_nPFrames == other.m_nPFrames &&
           m_nBFrames == other.m_nBFrames && m_fFrameRate == other.m_fFrameRate && m_fDataRate == other.m_fDataRate &&
           m_videoSize == other.m_videoSize && m_nVideoQuality == other.m_nVideoQuality &&
           m_nVideoType == other.m_nVideoType && m_nVideoStandard == other.m_nVideoStandard &&
           m_nFrameSequence == other.m_nFrameSequence && m_nAudioDataRate == other.m_nAudioDataRate;
}

// The order here is video, audio; CalculateDataRate takes audio first.
void CRecordPreset::SetRecordVideoAudio(BYTE video, BYTE audio) {
    m_bRecordVideo = video;
    m_bRecordAudio = audio;
    UpdateDataRate();
}

void CRecordPreset::SetVideoSize(CSize size) {
    m_videoSize = size;
    // The bit rate of a quality step depends on the picture size, so the step is applied again.
    // For steps 0 to 2 this overwrites rates and frame counts set by hand; a custom quality keeps
    // them.
    SetVideoQuality(m_nVideoQuality);
}

void CRecordPreset::SetVideoQuality(int quality) {
    m_nVideoQuality = quality;
    // Any other value, such as kCustomQuality, is just recorded and leaves the individual fields
    // as they are.
    if (quality >= 0 && quality <= 2) {
        static constexpr DWORD kSmall[3] = {1200, 1600, 2800};
        static constexpr DWORD kMedium[3] = {2400, 3200, 5600};
        static constexpr DWORD kLarge[3] = {4800, 6400, 8000};
        m_nFrameSequence = 0;
        m_nAudioDataRate = 9;
        m_nBFrames = 2;
        m_nPFrames = 3;
        // Multiplied in 64 bits so that large sizes cannot overflow.
        const long long pixels = static_cast<long long>(m_videoSize.cx) * m_videoSize.cy;
        // Just the product is compared: these are 352 x 240 and 352 x 288, and the next pair is
        // twice as large. Both 704 x 240 and 352 x 480 count as medium, so quality 1 gives them
        // 3200. Sizes that match neither pair, such as 720 x 480, take the large table.
        if (pixels == 84480 || pixels == 101376) {
            m_nMotionEstimation = 10;
            m_dwVideoDataRate = kSmall[quality];
        } else if (pixels == 168960 || pixels == 202752) {
            m_nMotionEstimation = 5;
            m_dwVideoDataRate = kMedium[quality];
        } else {
            m_nMotionEstimation = 3;
            m_dwVideoDataRate = kLarge[quality];
        }
    }
    UpdateDataRate();
}

void CRecordPreset::SetAudioChannels(int channels) {
    m_nAudioChannels = channels;
    UpdateDataRate();
}

void CRecordPreset::SetBitsPerAudioSample(int bits) {
    m_nBitsPerSample = bits;
    UpdateDataRate();
}

void CRecordPreset::SetAudioSamplingRate(int rate) {
    m_nSamplingRate = rate;
    UpdateDataRate();
}

void CRecordPreset::SetVideoType(int type) {
    m_nVideoType = type;
    UpdateDataRate();
}

void CRecordPreset::SetVideoStandard(int standard) {
    m_nVideoStandard = standard;
    UpdateDataRate();
}

void CRecordPreset::SetRecordFrameSequence(int sequence) {
    m_nFrameSequence = sequence;
    UpdateDataRate();
}

void CRecordPreset::SetVideoDataRate(int rate) {
    // A negative rate would wrap to a huge unsigned one, so pass zero or more.
    m_dwVideoDataRate = static_cast<DWORD>(rate);
    UpdateDataRate();
}

void CRecordPreset::SetAudioDataRate(int index) {
    // The index is stored unchecked; one outside the table counts as 0 kbit/s in the data rate.
    m_nAudioDataRate = index;
    UpdateDataRate();
}

void CRecordPreset::SetMotionEstimation(int value) {
    m_nMotionEstimation = value;
    UpdateDataRate();
}

void CRecordPreset::SetNumberOfPFrame(int count) {
    m_nPFrames = count;
    UpdateDataRate();
}

void CRecordPreset::SetNumberOfBFrame(int count) {
    // B frames do not enter the data rate.
    m_nBFrames = count;
}

void CRecordPreset::SetFrameRate(float rate) {
    m_fFrameRate = rate;
    UpdateDataRate();
}

int CRecordPreset::AudioBitRate(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kAudioBitRates)))
        return 0;
    return kAudioBitRates[index];
}

float CRecordPreset::CalculateDataRate(BYTE audio, BYTE video) const {
    if (m_nVideoType == kMPEG) {
        double sum = 0;
        if (video)
            sum += static_cast<double>(m_dwVideoDataRate);
        if (audio)
            sum += static_cast<double>(m_nAudioChannels) * AudioBitRate(m_nAudioDataRate);
        // Dividing by 8 gives kilobytes and by 1024 megabytes, hence 8192. Video at 2800 with two
        // channels at index 9 (192 each) is 3184 kbit/s, about 0.39 MB/s.
        return static_cast<float>(sum / 8192.0);
    }
    if (!s_pDataRate)
        return 0.0f;
    RecordVideoFormat block;
    WAVEFORMATEX wave;
    if (video)
        GetVideoInfoHeader(&block);
    if (audio)
        GetWaveFormatEx(&wave);
    // A stream left out is passed as null, and its block above stays unfilled and unread.
    // Qualities 0, 1 and 2 become 0, 0.5 and 1; the 2.0 keeps the division from being an integer
    // one.
    return s_pDataRate->GetDataRate(video ? &block.header : nullptr, audio ? &wave : nullptr,
                                    static_cast<float>(m_nVideoQuality / 2.0));
}

void CRecordPreset::UpdateDataRate() {
    m_fDataRate = CalculateDataRate(m_bRecordAudio, m_bRecordVideo);
}

void CRecordPreset::GetVideoInfoHeader(RecordVideoFormat* block) const {
    // Clearing first leaves the MPEG extension at zero for the other types.
    std::memset(block, 0, sizeof *block);
    BITMAPINFOHEADER& bmi = block->header.bmiHeader;
    block->header.AvgTimePerFrame = FrameTime(m_fFrameRate, m_nVideoStandard);
    bmi.biSize = 40;
    bmi.biWidth = m_videoSize.cx;
    bmi.biHeight = m_videoSize.cy;
    // An unknown type ends with zero planes, bit count and image size. Its format code is 0, the
    // same as MJPEG's, so the planes tell the two apart.
    const bool known = m_nVideoType >= kMJPEG && m_nVideoType <= kMPEG;
    bmi.biPlanes = known ? 1 : 0;
    if (m_nVideoType == kMJPEG) {
        bmi.biBitCount = 24;
        bmi.biCompression = FourCC('d', 'm', 'b', '1');
    } else if (known) {
        bmi.biBitCount = 16;
        bmi.biCompression = FourCC('Y', 'U', 'Y', '2');
    }
    // Must follow the choice of bit count. A 352 x 240 picture takes 168960 bytes at 16 bits and
    // 253440 at 24.
    bmi.biSizeImage = static_cast<DWORD>(static_cast<long long>(m_videoSize.cx) * m_videoSize.cy * bmi.biBitCount / 8);
    block->formatCode = known ? static_cast<DWORD>(m_nVideoType) : 0;
    if (m_nVideoType == kMPEG) {
        block->frameSequence = static_cast<DWORD>(m_nFrameSequence);
        block->videoDataRate = m_dwVideoDataRate;
        block->audioDataRate = static_cast<DWORD>(m_nAudioDataRate);
        block->motionEstimation = static_cast<DWORD>(m_nMotionEstimation);
        block->pFrames = static_cast<DWORD>(m_nPFrames);
        block->bFrames = static_cast<DWORD>(m_nBFrames);
    }
}

void CRecordPreset::GetWaveFormatEx(WAVEFORMATEX* format) const {
    std::memset(format, 0, sizeof *format);
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<WORD>(m_nAudioChannels);
    format->nSamplesPerSec = static_cast<DWORD>(m_nSamplingRate);
    format->wBitsPerSample = static_cast<WORD>(m_nBitsPerSample);
    // Bytes per sample across all channels: 2 channels of 16 bits give 4, and at 44100 Hz the next
    // line yields 176400 bytes per second.
    format->nBlockAlign = static_cast<WORD>(m_nAudioChannels * m_nBitsPerSample / 8);
    format->nAvgBytesPerSec = static_cast<DWORD>(format->nBlockAlign) * format->nSamplesPerSec;
    format->cbSize = 0;
}

void CRecordPreset::SetDataRateInterface(IVideoDataRate* provider) {
    // Rates already cached do not change until a setter or UpdateDataRate runs on the preset.
    s_pDataRate = provider;
}

bool RegistryStoredForm<CRecordPreset>::Encode(const CRecordPreset& value, BYTE* out) {
    // Works on a copy because the value is const; zeroed padding makes equal presets store equal
    // bytes. The output buffer must hold kSize bytes.
    CRecordPreset copy = value;
    copy.m_padding[0] = copy.m_padding[1] = 0;
    std::memcpy(out, &copy, kSize);
    return true;
}

// Accepts any 68 bytes, so the caller checks the size beforehand. The data rate is taken as
// stored, not worked out again.
bool RegistryStoredForm<CRecordPreset>::Decode(const BYTE* in, CRecordPreset& value) {
    std::memcpy(&value, in, kSize);
    value.m_padding[0] = value.m_padding[1] = 0;
    return true;
}
