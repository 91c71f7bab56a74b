// The MPEG-2 capture filter: YUY2 pictures and 16-bit PCM in, the kit's encoder core in between, an MPEG-2
// program stream out into the file that IFileSinkFilter names (or to an output callback). A run is readied by
// IEncoderControl::StartEncoding and begins at the next sample; naming another file, stopping the filter,
// StopEncoding or the end of both inputs end it and close its file.
#include "EncoderFilterBase.h"

#include "codeckit/Mpeg2Capture.h"
#include "codeckit/codeckit.h"
#include "dshow/amfilter.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "util.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kYuy2 = 0x32595559;

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Audio"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes}};

class CMpeg2Capture : public CEncoderFilterBase {
public:
    CMpeg2Capture(LPUNKNOWN pUnk, HRESULT* phr)
        : CEncoderFilterBase(TEXT("MPEG-2 Capture"), pUnk, CLSID_Mpeg2CaptureFilter, phr, &MEDIASUBTYPE_YUY2,
                             &MEDIASUBTYPE_PCM) {}
    ~CMpeg2Capture() override { EndRun(); }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0 ? static_cast<CBasePin*>(&m_videoPin) : n == 1 ? static_cast<CBasePin*>(&m_audioPin) : nullptr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_Mpeg2CaptureSetup; }

    // IFileSinkFilter: a name is refused whole when it is too long; a new name ends the run into the old file.
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        if (!pszFileName)
            return E_POINTER;
        const std::u16string name = telvio::codeckit::WideName(pszFileName);
        if (name.empty() || name.size() > MAX_PATH)
            return E_INVALIDARG;
        EndRun();
        return CEncoderFilterBase::SetFileName(pszFileName, pmt);
    }

    // IEncoderControl: this filter only records; preview belongs to the encoder filter with its mixer.
    STDMETHODIMP SetMode(LONG mode) override { return mode != 0 ? E_INVALIDARG : S_OK; }
    STDMETHODIMP GetMode(LONG* mode) override {
        if (!mode)
            return E_POINTER;
        *mode = 0;
        return S_OK;
    }
    STDMETHODIMP SetMixer(IVuzidEzera*) override { return E_NOTIMPL; }
    STDMETHODIMP SetFrameCallback(LONG, void*) override { return E_NOTIMPL; }
    STDMETHODIMP PauseLive(LONG) override { return E_NOTIMPL; }

    HRESULT CheckInputType(bool video, const CMediaType* pmt) override;
    // A readied run begins with the first picture, and with the sound recorded from that picture's time on.
    HRESULT ReceiveVideo(IMediaSample* sample) override {
        bool put = false;
        {
            std::lock_guard early(m_earlyLock);
            const bool starting = !m_core.IsRunning();
            if (EnsureRunning()) {
                REFERENCE_TIME start = 0, stop = 0;
                if (starting) {
                    m_firstPicture = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : kUntimed;
                    for (const EarlySound& s : m_early)
                        PutSoundFrom(s.start, s.data.data(), static_cast<LONG>(s.data.size()));
                }
                m_early.clear();
                put = PutVideo(sample);
            }
        }
        if (!put && m_core.IsRunning() && !m_writeFailed)
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        EndRunAfterRefusedWrite();
        return S_OK;
    }
    // Sound before a run's first picture waits for it (two seconds of it at most).
    HRESULT ReceiveAudio(IMediaSample* sample) override {
        {
            std::lock_guard early(m_earlyLock);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            const LONG length = sample->GetActualDataLength();
            REFERENCE_TIME start = 0, stop = 0;
            const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
            if (m_core.IsRunning()) {
                PutSoundFrom(timed ? start : kUntimed, data, length);
            } else if (data && length > 0) {
                m_early.push_back({timed ? start : kUntimed, std::vector<BYTE>(data, data + length)});
                while (m_early.size() > kEarlyPieces)
                    m_early.pop_front();
            }
        }
        EndRunAfterRefusedWrite();
        return S_OK;
    }

private:
    static constexpr REFERENCE_TIME kUntimed = INT64_MIN;
    static constexpr std::size_t kEarlyPieces = 20;
    struct EarlySound {
        REFERENCE_TIME start;
        std::vector<BYTE> data;
    };

    // Under the early lock: the sound from the run's first picture on, whole blocks.
    void PutSoundFrom(REFERENCE_TIME start, const BYTE* data, LONG length) {
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audioPin.CurrentMediaType().Format());
        if (!wfx || wfx->nBlockAlign == 0 || !data || length <= 0)
            return;
        LONG skip = 0;
        if (start != kUntimed && m_firstPicture != kUntimed && start < m_firstPicture)
            skip = static_cast<LONG>(std::min<REFERENCE_TIME>(
                (m_firstPicture - start) * wfx->nAvgBytesPerSec / UNITS / wfx->nBlockAlign * wfx->nBlockAlign, length));
        if (length > skip)
            m_core.PutAudio(reinterpret_cast<const std::int16_t*>(data + skip), (length - skip) / wfx->nBlockAlign);
    }

    // Groups of whole subgroups only.
    bool AcceptsParameters(const ENCODER_PARAMS& params) override {
        return params.framesInGroup % params.framesInSubgroup == 0;
    }
    bool EnsureRunning() {
        std::lock_guard lock(m_runLock);
        if (m_core.IsRunning())
            return true;
        if (!m_armed || !m_videoPin.IsConnected())
            return false;
        m_armed = false;
        telvio::codeckit::VideoInput video;
        telvio::codeckit::AudioInput audio;
        InputFormats(&video, &audio);
        if (!HasOutputCallback()) {
            if (m_fileName.empty())
                return false;
            HANDLE file = CreateSinkFile();
            if (file == INVALID_HANDLE_VALUE)
                return false;
            std::lock_guard out(m_outLock);
            m_file = file;
        }
        m_writeFailed = false;
        if (!m_core.Start(m_params, video, audio)) {
            CloseFile();
            NotifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
            return false;
        }
        return true;
    }

    // The core cannot be stopped from inside its own handler: the streaming thread that fed it ends the run.
    void EndRunAfterRefusedWrite() {
        if (m_writeFailed && m_core.IsRunning())
            EndRun();
    }

    // To the output callback, else into the file. The first refused write closes the file where it stands, so
    // that it holds the stream up to there and nothing after a gap; the run ends with the sample that caused it.
    int Multiplexed(const BYTE* data, std::int32_t bits) override {
        const DWORD bytes = static_cast<DWORD>(bits / 8);
        if (m_callback) {
            m_callback(data, static_cast<LONG>(bytes), m_callbackContext);
            return 0;
        }
        if (m_file == INVALID_HANDLE_VALUE || m_writeFailed)
            return 0;
        DWORD written = 0;
        const BOOL ok = WriteFile(m_file, data, bytes, &written, nullptr);
        if (!ok || written != bytes) {
            // A write that took only part found the disk full.
            const DWORD error = ok ? ERROR_DISK_FULL : GetLastError();
            m_writeFailed = true;
            CloseFile();
            NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(error), 0);
            return -1;
        }
        return 0;
    }

    // Set by the write that failed, under the output lock; read by the streaming threads.
    std::atomic<bool> m_writeFailed{false};
    // Taken before the run lock, so that the sound that waited goes in ahead of what follows it.
    std::mutex m_earlyLock;
    std::deque<EarlySound> m_early;
    REFERENCE_TIME m_firstPicture = kUntimed;
};

HRESULT CMpeg2Capture::CheckInputType(bool video, const CMediaType* pmt) {
    if (!video)
        return CheckPcm(pmt, 48000);
    const BITMAPINFOHEADER* b = VideoHeader(pmt);
    return b && b->biCompression == kYuy2 && b->biBitCount == 16 && EvenSize(*b, 1920, 1152) ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
}

} // namespace

const AMOVIESETUP_FILTER g_Mpeg2CaptureSetup = {
    &CLSID_Mpeg2CaptureFilter, u"MPEG-2 Capture", MERIT_DO_NOT_USE, 2, kPins, nullptr};

CUnknown* CreateMpeg2Capture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMpeg2Capture(pUnk, phr);
}
