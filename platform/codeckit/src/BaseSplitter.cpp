// The kit's MPEG splitter base.
#include "codeckit/BaseSplitter.h"

#include "SplitterSeeking.h"

#include "codeckit/codeckit.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

using telvio::codeckit::PesPacket;

namespace {

// Splits an MPEG stream read by the input pin into a video and an audio output. On connection the
// start of the input is probed for streams, formats and the time origin, and the output pins are
// made from the findings; disconnection takes them away again. While streaming, data enters
// through Parse, which has the parser cut it into PES packets and sends those of the chosen
// streams through DeliverPacket to their pins. The parser object carries the probe's findings into
// streaming, so Parse needs a completed connection.
constexpr LONG kProbeSize = 1 << 20;
constexpr WORD kWaveFormatAc3 = 0x2000;

} // namespace

CMpegParser::CMpegParser() = default;

CBaseSplitterFilter::CBaseSplitterFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr), m_input(this, &m_csFilter, phr) {}

// The input pin is stopped first, because its thread delivers into the output pins deleted next.
// Pins retired by earlier disconnections are let go here too.
CBaseSplitterFilter::~CBaseSplitterFilter() {
    m_input.Inactive();
    delete m_pVideo;
    delete m_pAudio;
    m_retiredPins.clear();
}

// The count varies over the filter's life: the input pin alone until a connection has created the
// outputs, then two or three.
int CBaseSplitterFilter::GetPinCount() {
    return 1 + (m_pVideo ? 1 : 0) + (m_pAudio ? 1 : 0);
}

// Numbers the pins without gaps: the audio pin is 2 beside a video pin and moves to 1 without one.
// An audio pin that does not exist comes back as null, as does an index out of range.
CBasePin* CBaseSplitterFilter::GetPin(int n) {
    if (n == 0)
        return &m_input;
    if (n == 1 && m_pVideo)
        return m_pVideo;
    if ((n == 1 && !m_pVideo) || n == 2)
        return m_pAudio;
    return nullptr;
}

// Accepting a type also records what it tells about the stream. Only the Video CD type settles
// m_bMpeg2 here; for the others CompleteConnect finds it from the pack headers. A null subtype
// passes, since the probe decides then whether the data is MPEG.
HRESULT CBaseSplitterFilter::CheckInputType(const CMediaType* pmt) {
    if (*pmt->Type() != MEDIATYPE_Stream)
        return S_FALSE;
    const GUID& s = *pmt->Subtype();
    if (s == MEDIASUBTYPE_MPEG1VideoCD) {
        m_bVideoCD = true;
        m_bMpeg2 = false;
        return S_OK;
    }
    if (s == MEDIASUBTYPE_MPEG1System || s == MEDIASUBTYPE_MPEG2_PROGRAM || s == GUID_NULL) {
        m_bVideoCD = false;
        return S_OK;
    }
    return S_FALSE;
}

// The caller owns the result: CompleteConnect keeps it in m_pParser until the next connection or
// BreakConnect replaces or drops it.
CMpegParser* CBaseSplitterFilter::CreateParser() {
    return new CMpegParser();
}

// Probes the start of the input and fills a new parser with stream ids, formats, time origin, bit
// rate and frame count, then creates the output pins from them. An input that is empty, unreadable
// or without a pack header is refused with VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CBaseSplitterFilter::CompleteConnect(IPin*) {
    IAsyncReader* reader = m_input.Reader();
    if (!reader)
        return E_UNEXPECTED;
    m_pParser.reset(CreateParser());
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    // The minimum is taken in 64 bits before the cast, so a file larger than a LONG can hold still
    // gives a probe of 1 MiB. A shorter file is probed whole.
    LONG n = static_cast<LONG>(std::min<LONGLONG>(kProbeSize, total));
    std::vector<BYTE> start(static_cast<size_t>(std::max<LONG>(n, 0)));
    if (n <= 0 || FAILED(reader->SyncRead(0, n, start.data())))
        return VFW_E_TYPE_NOT_ACCEPTED;
    CMpegParser& parser = *m_pParser;
    std::vector<BYTE> video, sound;
    int soundId = 0;
    int privateSub = -1; // the first AC-3 or LPCM sub-stream of private stream 1
    telvio::codeckit::AudioFrameInfo audio, privateAudio;
    parser.Reset();
    parser.Stream().Push(start.data(), start.size(), [&](const PesPacket& p) {
        if (p.hasPts && parser.m_llFirstPts < 0)
            parser.m_llFirstPts = p.pts;
        if (p.streamId >= 0xE0 && p.streamId <= 0xEF) {
            parser.m_bHasVideo = true;
            // The limit is tested before the append, so the buffer may end up over it by part of
            // one packet; it bounds the copying, not the exact size.
            if (video.size() < 65536)
                video.insert(video.end(), p.data, p.data + p.size);
        } else if (p.streamId >= 0xC0 && p.streamId <= 0xDF && (soundId == 0 || soundId == p.streamId)) {
            // Several frames of the first sound stream: a header is known by the next one after it.
            soundId = p.streamId;
            if (sound.size() < 16384)
                sound.insert(sound.end(), p.data, p.data + p.size);
        } else if (p.streamId == 0xBD && privateSub < 0 && p.size >= 8) {
            // Stays at -1 when the packet is not recognised as audio, so that later private
            // packets are tried until one is.
            privateSub = telvio::codeckit::ParsePrivateAudio(p.data, p.size, &privateAudio) ? p.data[0] : -1;
        }
    });
    parser.m_bHasAudio = telvio::codeckit::ParseAudioFrameHeader(sound.data(), sound.size(), &audio);
    parser.m_nAudioStreamId = soundId;
    // MPEG audio has precedence: the private sub-stream is used only when no valid frame header
    // was found in the sound stream. The stream id then becomes 0xBD, and the sub-stream id tells
    // AC-3 from LPCM.
    if (!parser.m_bHasAudio && privateSub >= 0) {
        parser.m_bHasAudio = true;
        parser.m_nAudioStreamId = 0xBD;
        parser.m_nAudioSubstream = privateSub;
        audio = privateAudio;
    }
    if (parser.Stream().Packs() == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_bMpeg2 = parser.Stream().IsMpeg2();
    telvio::codeckit::SequenceInfo seq;
    // Defaults for a probe in which no sequence header is found: 720 by 480 at rate code 4, which
    // is 30000/1001 pictures a second.
    seq.width = 720;
    seq.height = 480;
    seq.frameRateCode = 4;
    telvio::codeckit::ParseSequenceHeader(video.data(), video.size(), &seq);
    parser.m_sequence = seq;
    int num = 30000, den = 1001;
    static const int kNum[9] = {30000, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static const int kDen[9] = {1001, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    // The code indexes both tables: 3 gives 25/1 and 4 gives 30000/1001. A code outside 1 to 8
    // keeps the 30000/1001 set above, so entry 0 is not read.
    if (seq.frameRateCode >= 1 && seq.frameRateCode <= 8) {
        num = kNum[seq.frameRateCode];
        den = kDen[seq.frameRateCode];
    }
    parser.m_fFrameRate = static_cast<float>(num) / static_cast<float>(den);
    parser.m_nAudioRate = audio.rate ? audio.rate : 44100;
    parser.m_nAudioChannels = audio.channels ? audio.channels : 2;
    parser.m_nAudioFrameSamples = audio.samplesPerFrame ? audio.samplesPerFrame : 1152;
    // Time 0 is the earliest of the streams' first stamps (the sound may start before the pictures).
    telvio::codeckit::StreamTimes head = telvio::codeckit::ScanTimes(start.data(), start.size());
    if (head.video && head.audio)
        parser.m_llFirstPts =
            telvio::codeckit::PtsDelta(head.firstAudio, head.firstVideo) < 0 ? head.firstAudio : head.firstVideo;
    else if (head.video || head.audio)
        parser.m_llFirstPts = head.video ? head.firstVideo : head.firstAudio;
    // The mux rate in the pack headers is an upper bound the multiplexer promised, often far above the rate of
    // the data: the duration comes from the stamps where the stream has them, the mux rate only where not.
    parser.m_llBitRate = parser.Stream().MuxRate() * 8;
    parser.m_llTimedLength = -1;
    // The kit's own measure, whatever a splitter built on the base makes of its duration.
    LONGLONG duration = CBaseSplitterFilter::GetDuration();
    // Applies only to a duration of at least one second, in units of 100 ns, with an end stamp
    // known. For example, 5,000,000 bytes over 10 s (100,000,000 units) give 4,000,000 bits a
    // second. Double arithmetic keeps the product from overflowing 64 bits on large files.
    if (duration >= 10000000 && parser.m_llEndPts >= 0)
        parser.m_llBitRate =
            static_cast<LONGLONG>(static_cast<double>(total) * 8 * 1e7 / static_cast<double>(duration));
    parser.m_lFrameCount = CBaseSplitterFilter::GetFrameCount();
    // The probe's bytes were pushed through the same parser, and streaming reads the input
    // separately, so leftovers of the probe must not run into it.
    parser.Reset();
    HRESULT hr = CreateOutputPins();
    if (FAILED(hr))
        return hr;
    return S_OK;
}

// Builds one media type for each output from the probe's findings. The video pin is made even when
// the probe met no video packet, from the default sequence values; the audio pin only when audio
// was recognised.
HRESULT CBaseSplitterFilter::CreateOutputPins() {
    CMpegParser& parser = *m_pParser;
    HRESULT hr = S_OK;
    CMediaType vt;
    vt.SetType(&MEDIATYPE_Video);
    vt.SetSubtype(parser.m_sequence.mpeg2 || m_bMpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Payload);
    vt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(vt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    // The frame time is in units of 100 ns: 25 pictures a second give 400,000.
    vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 / parser.m_fFrameRate);
    vih->dwBitRate = static_cast<DWORD>(parser.m_sequence.bitRate);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = parser.m_sequence.width;
    vih->bmiHeader.biHeight = parser.m_sequence.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biCompression = telvio::dshow::Fourcc('M', 'P', 'G', '2');
    m_pVideo = new CSplitterOutputPin(this, &m_csFilter, &hr, u"Video", vt);
    if (parser.m_bHasAudio) {
        CMediaType at;
        at.SetType(&MEDIATYPE_Audio);
        at.SetFormatType(&FORMAT_WaveFormatEx);
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(at.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        std::memset(wfx, 0, sizeof *wfx);
        wfx->nChannels = static_cast<WORD>(parser.m_nAudioChannels);
        wfx->nSamplesPerSec = static_cast<DWORD>(parser.m_nAudioRate);
        wfx->nBlockAlign = 1;
        if (parser.m_nAudioStreamId != 0xBD) {
            at.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
            wfx->wFormatTag = 0x50;
        } else if (parser.m_nAudioSubstream >= 0xA0) {
            // LPCM goes out as the PCM it is, turned little-endian.
            at.SetSubtype(&MEDIASUBTYPE_PCM);
            wfx->wFormatTag = WAVE_FORMAT_PCM;
            wfx->wBitsPerSample = 16;
            // For stereo at 48,000 Hz this gives 4 bytes a block and 192,000 bytes a second.
            wfx->nBlockAlign = static_cast<WORD>(wfx->nChannels * 2);
            wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
        } else {
            // The subtype is derived from the wave format tag, so that it and wFormatTag name the
            // same format.
            const FOURCCMap ac3(static_cast<DWORD>(kWaveFormatAc3));
            at.SetSubtype(&ac3);
            wfx->wFormatTag = kWaveFormatAc3;
        }
        m_pAudio = new CSplitterOutputPin(this, &m_csFilter, &hr, u"Audio", at);
    }
    // Enumerators handed out earlier become stale, so that clients list the pins anew.
    IncrementPinVersion();
    return hr;
}

HRESULT CBaseSplitterFilter::BreakConnect() {
    for (CSplitterOutputPin** pin : {&m_pVideo, &m_pAudio}) {
        if (!*pin)
            continue;
        IPin* peer = (*pin)->GetConnected();
        if (peer) {
            // Disconnecting gives up the pins' references to each other; this one keeps the peer
            // alive until both sides are done.
            peer->AddRef();
            peer->Disconnect();
            (*pin)->Disconnect();
            peer->Release();
        }
        // The pin is kept until the filter is destroyed instead of being deleted here, so a
        // pointer to it still held elsewhere does not dangle. A later connection makes new pins.
        m_retiredPins.emplace_back(*pin);
        *pin = nullptr;
    }
    m_pParser.reset();
    IncrementPinVersion();
    return S_OK;
}

// Returns the seeking object's inner unknown with a reference that the caller must release; the
// owner is the outer object it is aggregated in.
IUnknown* CBaseSplitterFilter::CreateSeeking(CSplitterOutputPin* pin, LPUNKNOWN owner, HRESULT* phr) {
    auto* seeking = new CSplitterSeeking(this, owner, phr, pin);
    IUnknown* inner = seeking->GetInner();
    inner->AddRef();
    return inner;
}

// Picks the output by stream id, strips the sub-stream header from private audio and turns the
// stamp into segment time. Packets of other streams, of another sub-stream or without payload
// behind the header are dropped with S_OK, so that they do not stop the parsing.
HRESULT CBaseSplitterFilter::DeliverPacket(const PesPacket& packet) {
    CSplitterOutputPin* pin = nullptr;
    PesPacket payload = packet;
    if (packet.streamId >= 0xE0 && packet.streamId <= 0xEF) {
        pin = m_pVideo;
    } else if (m_pAudio && packet.streamId == m_pParser->m_nAudioStreamId) {
        pin = m_pAudio;
        if (packet.streamId == 0xBD) {
            // The sub-stream's header: its id, the frame count and the first frame's offset (4 bytes), and for
            // LPCM three more on the samples' form.
            const bool lpcm = m_pParser->m_nAudioSubstream >= 0xA0;
            const std::size_t header = lpcm ? 7 : 4;
            if (packet.size <= header || packet.data[0] != m_pParser->m_nAudioSubstream)
                return S_OK;
            payload.data = packet.data + header;
            payload.size = packet.size - header;
            if (lpcm) {
                // The samples arrive big-endian and are swapped in a buffer of the filter's own,
                // leaving the parser's data untouched. An odd last byte is cut off, so the swap
                // works on whole 16-bit samples. The buffer is reused by the next LPCM packet,
                // which is fine because DeliverPayload queues a copy.
                m_swapped.assign(payload.data, payload.data + (payload.size & ~std::size_t{1}));
                for (std::size_t i = 0; i + 1 < m_swapped.size(); i += 2)
                    std::swap(m_swapped[i], m_swapped[i + 1]);
                payload.data = m_swapped.data();
                payload.size = m_swapped.size();
            }
        }
    }
    if (!pin)
        return S_OK;
    REFERENCE_TIME start = 0;
    bool timed = packet.hasPts && m_pParser->m_llFirstPts >= 0;
    // Stamps count at 90 kHz, and 1000/9 turns them into units of 100 ns. A stamp 180,000 after
    // the first is 20,000,000 units; with a segment starting at 10,000,000 the sample starts at
    // 10,000,000. Multiplying before dividing keeps the precision.
    if (timed)
        start = telvio::codeckit::PtsDelta(packet.pts, m_pParser->m_llFirstPts) * 1000 / 9 - m_rtSegmentStart;
    HRESULT hr = pin->DeliverPayload(payload.data, payload.size, start, timed, m_bDiscontinuity);
    return hr;
}

HRESULT CBaseSplitterFilter::Parse(const BYTE* data, size_t size, bool discontinuity) {
    if (!m_pParser)
        return E_UNEXPECTED;
    // The flag is kept in the filter because this piece of data may not complete a packet; it then
    // waits for one from a later call.
    if (discontinuity)
        m_bDiscontinuity = true;
    HRESULT result = S_OK;
    m_pParser->Stream().Push(data, size, [&](const PesPacket& p) {
        // Anything but S_OK, S_FALSE during a flush included, stops delivery for the rest of this
        // piece, and the first such result is returned to the reader.
        if (result != S_OK)
            return;
        // Takes effect only when the probe met no stamp: the first one seen while streaming then
        // becomes time 0.
        if (p.hasPts && m_pParser->m_llFirstPts < 0)
            m_pParser->m_llFirstPts = p.pts;
        result = DeliverPacket(p);
        m_bDiscontinuity = false;
    });
    return result;
}

void CBaseSplitterFilter::EndOfInput() {
    DeliverEndOfStream();
}

HRESULT CBaseSplitterFilter::DeliverEndOfStream() {
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->DeliverEndOfStream();
    return S_OK;
}

// The segment is open-ended and at normal rate. DeliverPacket subtracts m_rtSegmentStart from its
// times, so that field has to agree with the start announced here.
HRESULT CBaseSplitterFilter::DeliverNewSegment(REFERENCE_TIME start) {
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->DeliverNewSegment(start, MAX_TIME, 1.0);
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Read before the base class changes the state: going from running to paused must neither
    // start the reading again nor mark a discontinuity.
    bool starting = m_State == State_Stopped;
    if (starting)
        m_bDiscontinuity = true;
    HRESULT hr = CBaseFilter::Pause();
    // Reading starts once every output pin has its allocator committed.
    if (SUCCEEDED(hr) && starting && m_input.IsConnected())
        hr = m_input.StartPull();
    return hr;
}

STDMETHODIMP CBaseSplitterFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    // Outputs first: a pull thread waiting for a buffer is released by the decommit.
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->Inactive();
    // With the outputs released the reading can end, and it does so before the base class
    // completes the change to stopped.
    m_input.Inactive();
    return CBaseFilter::Stop();
}
