// What the kit's encoder filters share.
#include "EncoderFilterBase.h"

#include "codeckit/testhooks_encoder.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "util.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

using telvio::codeckit::AudioInput;
using telvio::codeckit::VideoInput;

namespace {

// Moves samples from two input pins into one encoder core and routes the core's output back out. A
// sample passes the base pin's checks, then the owner's ReceiveVideo or ReceiveAudio, from where
// PutVideo or PutAudio hands it to the core. The core answers through three static handlers, which
// take m_outLock and forward to the virtuals Multiplexed and Elementary. Stop, StartEncoding,
// StopEncoding and the end of both inputs all go through EndRun, which stops the core before it
// closes the file. m_runLock guards the parameters, file name and armed flag; m_outLock guards the
// callbacks and the file handle.
std::mutex g_admittedLock;
std::shared_ptr<const std::function<void()>> g_admitted;
std::atomic<bool> g_admittedSet{false};

void SampleAdmitted() {
    // Pairs with the release store in the setter and spares the streaming path the mutex while no
    // hook is set. A true value is only a hint: the hook may be gone by the time the lock is
    // taken, hence the null test below.
    if (!g_admittedSet.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(g_admittedLock);
        // The copy keeps the function alive if another thread replaces it during the call. Calling
        // it after the lock is released also lets the hook call the setter, which would otherwise
        // deadlock on this non-recursive mutex.
        hook = g_admitted;
    }
    if (hook)
        (*hook)();
}

} // namespace

void telvio::codeckit::SetEncoderSampleAdmittedHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(g_admittedLock);
    // An empty function is stored as a null pointer, so a non-null g_admitted can be called
    // without a further test.
    g_admitted = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
    g_admittedSet.store(g_admitted != nullptr, std::memory_order_release);
}

// ---- input pin ----

CEncoderInputPin::CEncoderInputPin(CEncoderFilterBase* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video,
                                   const GUID* offered)
    : CBaseInputPin(TEXT("encoder input"), filter, lock, phr, name), m_owner(filter), m_video(video),
      m_offered(offered) {}

HRESULT CEncoderInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_owner->CheckInputType(m_video, pmt);
}

// The type offered to intelligent connection: only the major type and subtype matter.
HRESULT CEncoderInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_offered)
        return CBaseInputPin::GetMediaType(iPosition, pmt);
    // One type is on offer: position 0 returns it, 1 ends the enumeration and -1 is an error.
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(m_video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
    pmt->SetSubtype(m_offered);
    return S_OK;
}

STDMETHODIMP CEncoderInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE is a success code, yet it means the sample must not be processed, as during a flush.
    // That is why the test is against S_OK and not FAILED.
    if (hr != S_OK)
        return hr;
    // Runs on the streaming thread between the base's acceptance and the owner's handling, so a
    // test can act in that gap, for example by stopping the filter.
    SampleAdmitted();
    return m_video ? m_owner->ReceiveVideo(pSample) : m_owner->ReceiveAudio(pSample);
}

STDMETHODIMP CEncoderInputPin::EndOfStream() {
    // Must be set before InputEnded, which reads this flag through Ended(). In the other order the
    // last pin to end would still look active and the run would not complete.
    m_ended = true;
    m_owner->InputEnded();
    return S_OK;
}

HRESULT CEncoderInputPin::Active() {
    // Clears the mark of the previous run. Left set, the end of one pin would complete the next
    // run while the other was still delivering.
    m_ended = false;
    return CBaseInputPin::Active();
}

// ---- filter ----

CEncoderFilterBase::CEncoderFilterBase(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                                       const GUID* offeredVideo, const GUID* offeredAudio)
    : CBaseFilter(name, pUnk, &m_filterLock, clsid, phr),
      m_videoPin(this, &m_filterLock, phr, u"Video", true, offeredVideo),
      m_audioPin(this, &m_filterLock, phr, u"Audio", false, offeredAudio),
      m_params(telvio::codeckit::DefaultEncoderParams()) {
    // The context must be a CEncoderFilterBase pointer, because the handlers cast the void pointer
    // back to exactly that type. With several base classes, another pointer to the same object
    // could have a different address.
    m_core.SetMuxHandler(&CEncoderFilterBase::OnMux, this);
    m_core.SetAudioStreamHandler(&CEncoderFilterBase::OnAudioStream, this);
    m_core.SetVideoStreamHandler(&CEncoderFilterBase::OnVideoStream, this);
}

// A filter stops the core in its own destructor, before what its handlers reach is gone; this is the last word.
CEncoderFilterBase::~CEncoderFilterBase() {
    m_core.Stop();
    CloseFile();
}

STDMETHODIMP CEncoderFilterBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEncoderControl)
        return GetInterface(static_cast<IEncoderControl*>(this), ppv);
    if (riid == IID_IFileSinkFilter)
        return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEncoderFilterBase::Stop() {
    // The base goes first so that the filter already counts as stopped when the run ends. In the
    // other order, a sample arriving between the two calls could start a run that nothing here
    // would end.
    HRESULT hr = CBaseFilter::Stop();
    EndRun();
    return hr;
}

STDMETHODIMP CEncoderFilterBase::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName)
        return E_POINTER;
    std::lock_guard lock(m_runLock);
    m_fileName = telvio::codeckit::WideName(pszFileName);
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName)
        return E_POINTER;
    std::lock_guard lock(m_runLock);
    if (pmt) {
        // The type is filled in before the name is tested, so a caller gets it even when the
        // result is E_FAIL. Zeroing leaves no format block to free.
        std::memset(pmt, 0, sizeof *pmt);
        pmt->majortype = MEDIATYPE_Stream;
        pmt->subtype = MEDIASUBTYPE_MPEG2_PROGRAM;
    }
    if (m_fileName.empty()) {
        *ppszFileName = nullptr;
        return E_FAIL;
    }
    // The name is returned in task memory, which the caller frees with CoTaskMemFree.
    return AMGetWideString(reinterpret_cast<LPCWSTR>(m_fileName.c_str()), ppszFileName);
}

STDMETHODIMP CEncoderFilterBase::GetStatus(ENCODER_STATUS* status) {
    if (!status)
        return E_POINTER;
    LONG mode = 0;
    GetMode(&mode);
    auto c = m_core.Counters();
    std::memset(status, 0, sizeof *status);
    // A running core gives 2 whatever the mode. With an idle core, mode 2 gives 1 and any other
    // mode gives 0.
    status->state = m_core.IsRunning() ? 2 : mode == 2 ? 1 : 0;
    status->mode = mode;
    status->bytesOut = c.bytesOut;
    status->framesEncoded = c.framesEncoded;
    status->framesInserted = c.framesInserted;
    status->framesEncoded2 = c.framesEncoded;
    status->streamTimeMs = m_core.StreamTimeMs();
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::SetParameters(const ENCODER_PARAMS* params) {
    if (!params)
        return E_POINTER;
    // A refused set leaves the earlier parameters untouched. The filter's own test comes last, so
    // it sees only values that passed the common ones.
    if (params->framesInGroup < 1 || params->framesInSubgroup < 1 || params->bitRate <= 0 ||
        !AcceptsParameters(*params))
        return E_INVALIDARG;
    std::lock_guard lock(m_runLock);
    m_params = *params;
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::GetParameters(ENCODER_PARAMS* params) {
    if (!params)
        return E_POINTER;
    std::lock_guard lock(m_runLock);
    *params = m_params;
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::SetAudioStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) {
    // The core's handlers hold this lock while they deliver, so a change waits for the piece in
    // progress and a handler is never paired with another's context. The mutex is recursive, so a
    // handler may replace itself from inside its own call.
    std::lock_guard lock(m_outLock);
    m_audioHandler = handler;
    m_audioContext = context;
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::SetVideoStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) {
    std::lock_guard lock(m_outLock);
    m_videoHandler = handler;
    m_videoContext = context;
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::StartEncoding() {
    // Has to precede the arming, since EndRun clears m_armed.
    EndRun();
    std::lock_guard lock(m_runLock);
    m_armed = true;
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::StopEncoding() {
    EndRun();
    return S_OK;
}

STDMETHODIMP CEncoderFilterBase::SetOutputCallback(ENCODER_OUTPUT_CALLBACK callback, void* context) {
    std::lock_guard lock(m_outLock);
    m_callback = callback;
    m_callbackContext = callback ? context : nullptr;
    return S_OK;
}

void CEncoderFilterBase::InputEnded() {
    // Each pin calls this at its end, and the first of two connected pins returns here. An
    // unconnected pin counts as ended, so a graph with video alone completes when the video does.
    if (!InputsEnded())
        return;
    // The run ends first so that none of its pieces can follow the end of stream, and completion
    // is reported last.
    EndRun();
    EndOutputs();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CEncoderFilterBase::EndRun() {
    {
        // Released before the core is stopped. An output callback runs under the core's lock and
        // may call a method that needs m_runLock; holding it across the stop could leave both
        // threads waiting.
        std::lock_guard lock(m_runLock);
        m_armed = false;
    }
    m_core.Stop();
    CloseFile();
}

const BITMAPINFOHEADER* CEncoderFilterBase::VideoHeader(const CMediaType* pmt) {
    // The length is checked before the cast so that bmiHeader lies wholly inside the block. The
    // returned pointer is good only while pmt keeps that block.
    if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo ||
        pmt->FormatLength() < sizeof(VIDEOINFOHEADER) || !pmt->Format())
        return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
}

bool CEncoderFilterBase::EvenSize(const BITMAPINFOHEADER& b, int maxWidth, int maxHeight) {
    // A negative height marks rows stored top down, so -480 is tested as 480.
    const int h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    return b.biWidth >= 16 && h >= 16 && b.biWidth <= maxWidth && h <= maxHeight && !(b.biWidth & 1) && !(h & 1);
}

HRESULT CEncoderFilterBase::CheckPcm(const CMediaType* pmt, DWORD maxRate) {
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
        *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX) || !pmt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
    // The block size must equal channels times two bytes, 4 for stereo, which lets PutAudio turn
    // bytes into blocks by division.
    if (wfx->wBitsPerSample != 16 || wfx->nChannels < 1 || wfx->nChannels > 2 ||
        wfx->nBlockAlign != wfx->nChannels * 2 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > maxRate)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

void CEncoderFilterBase::InputFormats(VideoInput* video, AudioInput* audio) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_videoPin.CurrentMediaType().Format());
    video->fourcc = vih->bmiHeader.biCompression;
    video->bitCount = vih->bmiHeader.biBitCount;
    video->width = vih->bmiHeader.biWidth;
    video->height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    // Without audio, *audio keeps the values the caller gave it.
    if (m_audioPin.IsConnected()) {
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audioPin.CurrentMediaType().Format());
        audio->channels = wfx->nChannels;
        audio->samplesPerSecond = static_cast<int>(wfx->nSamplesPerSec);
    }
}

void CEncoderFilterBase::PutAudio(IMediaSample* sample) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audioPin.CurrentMediaType().Format());
    if (!wfx || wfx->nBlockAlign == 0)
        return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The division drops a partial block: 4098 bytes at 4 bytes a block pass as 1024 blocks.
    m_core.PutAudio(reinterpret_cast<const std::int16_t*>(data), sample->GetActualDataLength() / wfx->nBlockAlign);
}

bool CEncoderFilterBase::PutVideo(IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = -1, stop = -1;
    // A negative start is treated like a missing one, because -1 is what tells the core there is
    // no time.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0;
    return m_core.PutVideo(data, sample->GetActualDataLength(), timed ? start : -1);
}

HANDLE CEncoderFilterBase::CreateSinkFile() {
    HANDLE file = CreateFileA(telvio::codeckit::NarrowName(m_fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError()), 0);
    return file;
}

bool CEncoderFilterBase::HasOutputCallback() {
    std::lock_guard out(m_outLock);
    return m_callback != nullptr;
}

void CEncoderFilterBase::CloseFile() {
    std::lock_guard out(m_outLock);
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    // The reset makes repeated calls harmless, as when EndRun and then a destructor close the same
    // run.
    m_file = INVALID_HANDLE_VALUE;
}

int CEncoderFilterBase::Elementary(int output, const BYTE* data, std::int32_t bytes) {
    ENCODER_OUTPUT_CALLBACK handler = output == 0 ? m_audioHandler : m_videoHandler;
    if (handler)
        handler(data, bytes, output == 0 ? m_audioContext : m_videoContext);
    return 0;
}

// The core's handlers (under the core's lock, on the feeding thread).
int CEncoderFilterBase::OnMux(const std::uint8_t* data, std::int32_t bits, void* context) {
    auto* self = static_cast<CEncoderFilterBase*>(context);
    std::lock_guard lock(self->m_outLock);
    return self->Multiplexed(data, bits);
}

int CEncoderFilterBase::OnAudioStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
    auto* self = static_cast<CEncoderFilterBase*>(context);
    std::lock_guard lock(self->m_outLock);
    return self->Elementary(0, data, bytes);
}

int CEncoderFilterBase::OnVideoStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
    auto* self = static_cast<CEncoderFilterBase*>(context);
    std::lock_guard lock(self->m_outLock);
    return self->Elementary(1, data, bytes);
}
