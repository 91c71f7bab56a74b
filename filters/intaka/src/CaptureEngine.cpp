/*
 * Drives one capture context of the card in one of two modes, which Configure picks from the
 * format's compression: FOURCC_dmb1 goes through MJPG commands, anything else through the YUY2
 * calls. Configure checks the format and keeps it for Start, Queue hands sample buffers to the
 * card, Halt ends the flow and Stop closes the codec. The scratch block carries the setup
 * commands' data; its single word is shared, so it is written anew before each use.
 */
#include "CaptureEngine.h"

#include "CaptureRequest.h"
#include "CardApi.h"
#include "VideoInputDevice.h"
#include "vtfilters/LinkType.h"
#include "win32/virtualmem.h"

#include <cstdint>
#include <cstring>

namespace {

// True if the whole block lies below 4 GB and is not null. At address 0xFFFFF000 a length of up to
// 0x1000 fits; the end is not computed as address plus length, so nothing can wrap.
bool Low(const void* p, std::size_t length) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a != 0 && a <= 0xFFFFFFFFu && length <= 0xFFFFFFFFu - a + 1;
}

} // namespace

CCaptureEngine::CCaptureEngine(DWORD context) : m_Context(context) {
    g_card.SetBoardConfig(m_Context, kBoardConfigCapture);
    // A constructor cannot return the failure, so a null block is left for Configure to report as
    // E_OUTOFMEMORY.
    m_pScratch =
        static_cast<Scratch*>(VirtualAlloc(nullptr, sizeof(Scratch), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

CCaptureEngine::~CCaptureEngine() {
    if (m_pScratch != nullptr)
        VirtualFree(m_pScratch, 0, MEM_RELEASE);
}

LONG CCaptureEngine::Command(DWORD code, void* data, DWORD length) {
    return g_card.MJPGCommand(m_Context, code, data, length, nullptr, 0, nullptr);
}

// Tells the 50 Hz picture heights from the 60 Hz ones. For another height it returns false and
// leaves *fifty untouched.
bool CCaptureEngine::FiftyHertz(LONG height, bool* fifty) {
    switch (height) {
    case 120:
    case 240:
    case 480:
        *fifty = false;
        return true;
    case 144:
    case 288:
    case 576:
        *fifty = true;
        return true;
    default:
        return false;
    }
}

// Quality 0 to 1 gives 20 to 50, and 24 to 60 at 50 Hz. The factor 1.2 equals 60 / 50, so the
// slower rate gets the larger target.
LONG CCaptureEngine::TargetSize(double quality, bool fifty) {
    LONG target = static_cast<LONG>(quality * 30 + 20);
    if (fifty)
        target = static_cast<LONG>(target * 1.2);
    return target;
}

// Sends a zero where Configure sent the counter's address. The flag makes it harmless to call when
// nothing is attached, so error paths shared by both modes can call it freely.
void CCaptureEngine::DetachCounter() {
    if (!m_CounterAttached)
        return;
    m_pScratch->word = 0;
    Command(MJPEG_SET_COUNTERS, &m_pScratch->word, 4);
    m_CounterAttached = false;
}

HRESULT CCaptureEngine::Configure(const VIDEOINFOHEADER& vih, double quality, DWORD counterAddress) {
    m_Configured = false;
    if (m_pScratch == nullptr)
        return E_OUTOFMEMORY;
    const BITMAPINFOHEADER& bmi = vih.bmiHeader;
    m_Mode = bmi.biCompression == FOURCC_dmb1 ? Compressed : Uncompressed;
    if (m_Mode == Compressed) {
        m_pScratch->word = counterAddress;
        const LONG status = Command(MJPEG_SET_COUNTERS, &m_pScratch->word, 4);
        if (status != MJPG_OK)
            return CVideoInputDevice::Map(status);
        // From here on, each failing return has to detach the counter first.
        m_CounterAttached = true;
    }
    bool fifty = false;
    if (!FiftyHertz(bmi.biHeight, &fifty)) {
        DetachCounter();
        return E_FAIL;
    }
    const bool twoFields = bmi.biHeight == 480 || bmi.biHeight == 576;
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(quality >= 0.0 && quality <= 1.0)) {
        DetachCounter();
        return E_INVALIDARG;
    }
    const LONG target = TargetSize(quality, fifty);
    if (vih.AvgTimePerFrame <= 0) {
        DetachCounter();
        return E_INVALIDARG;
    }
    // To the nearest whole rate: 333667 (29.97 frames/s) is the full NTSC rate, which the codec takes as 30;
    // cut down to 29 it would make the codec skip a frame every second.
    const LONG rate = static_cast<LONG>((10000000 + vih.AvgTimePerFrame / 2) / vih.AvgTimePerFrame);
    if (m_Mode == Compressed) {
        MJPEG_PARAMS& p = m_pScratch->params;
        std::memset(&p, 0, sizeof p);
        p.Size = sizeof p;
        // The current parameters are read first, so fields not set below go back to the card with
        // the values it reported.
        LONG status = Command(MJPEG_GET_PARAMS, &p, sizeof p);
        if (status == MJPG_OK) {
            auto* w = reinterpret_cast<ULONG*>(&p);
            // Offsets are in bytes and the array is in 32-bit words: offset 84 is w[21].
            auto set = [w](int offset, ULONG value) { w[offset / 4] = value; };
            set(0, 220);
            set(4, static_cast<ULONG>(bmi.biWidth));
            set(8, static_cast<ULONG>(bmi.biHeight));
            p.Planes = 1;
            p.BitsPerPixel = 32;
            set(48, 0);
            set(68, 0);
            set(76, 0);
            set(84, fifty ? 1 : 0);
            set(88, static_cast<ULONG>(rate));
            set(92, twoFields ? 2 : 1);
            // The source is one field, 288 or 240 lines. A height of 576 is two fields of 288
            // lines, so nothing is scaled vertically, while 144 is a single field brought down
            // from 288 to 144.
            const ULONG sourceLines = fifty ? 288 : 240;
            const ULONG destinationLines = static_cast<ULONG>(twoFields ? bmi.biHeight / 2 : bmi.biHeight);
            set(96, sourceLines);
            set(128, sourceLines);
            set(100, 704);
            set(132, 704);
            set(104, destinationLines);
            set(136, destinationLines);
            set(108, static_cast<ULONG>(bmi.biWidth));
            set(140, static_cast<ULONG>(bmi.biWidth));
            set(160, 10);
            set(164, twoFields ? 1 : 0);
            set(168, twoFields ? 1 : 0);
            set(172, 0x40000);
            set(176, 512);
            set(180, 8);
            set(184, 16);
            set(188, 1);
            set(196, 256);
            set(204, static_cast<ULONG>(target));
            set(208, 1);
            status = Command(MJPEG_SET_PARAMS, &p, sizeof p);
        }
        if (status == MJPG_OK)
            status = Command(MJPEG_INIT_CODEC, nullptr, 0);
        if (status == MJPG_OK)
            status = Command(MJPEG_PREPARE, nullptr, 0);
        // Any failing step skips the later ones and lands here, where the codec is stopped and the
        // first error is returned.
        if (status != MJPG_OK) {
            DetachCounter();
            Command(MJPEG_STOP, nullptr, 0);
            return CVideoInputDevice::Map(status);
        }
    }
    m_Header = vih;
    m_Configured = true;
    return S_OK;
}

HRESULT CCaptureEngine::Start() {
    const BITMAPINFOHEADER& bmi = m_Header.bmiHeader;
    if (m_Mode == Compressed) {
        m_pScratch->word = 0;
        return CVideoInputDevice::Map(Command(MJPEG_START, &m_pScratch->word, 4));
    }
    LONG status = g_card.SetPrescaleSize(m_Context, bmi.biWidth, bmi.biHeight);
    if (status != VTAPI_OK)
        return CVideoInputDevice::Map(status);
    RECT rect{0, 0, bmi.biWidth, bmi.biHeight};
    // AvgTimePerFrame is in units of 100 ns, so dividing by 10 gives microseconds: 333667 becomes
    // 33366.
    status = g_card.SetupYUY2Blit(m_Context, 1, static_cast<LONG>(m_Header.AvgTimePerFrame / 10), &rect,
                                  bmi.biHeight < 480 ? 2 : 0, 0);
    return CVideoInputDevice::Map(status);
}

// Uncompressed capture is undone in the reverse order of Start, first the blit and then the
// prescale size. That leaves Stop nothing to do in this mode.
HRESULT CCaptureEngine::Halt() {
    if (m_Mode == Compressed)
        return CVideoInputDevice::Map(Command(MJPEG_HALT, nullptr, 0));
    RECT none{0, 0, 0, 0};
    g_card.SetupYUY2Blit(m_Context, 0, 0, &none, 0, 0);
    return CVideoInputDevice::Map(g_card.SetPrescaleSize(m_Context, 0, 0));
}

HRESULT CCaptureEngine::Stop() {
    if (m_Mode != Compressed)
        return S_OK;
    DetachCounter();
    return CVideoInputDevice::Map(Command(MJPEG_STOP, nullptr, 0));
}

bool CCaptureEngine::Queue(CCaptureRequest* request) {
    BYTE* buffer = nullptr;
    if (FAILED(request->sample->GetPointer(&buffer)))
        return false;
    const LONG size = request->sample->GetSize();
    // The card takes 32-bit addresses: a buffer it cannot reach whole is refused, never truncated.
    if (size <= 0 || !Low(buffer, static_cast<std::size_t>(size)) || !Low(request, sizeof *request))
        return false;
    const auto address = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(buffer));
    if (m_Mode == Compressed) {
        MJPEG_BUFFER_DESCRIPTOR& d = request->descriptor;
        std::memset(&d, 0, sizeof d);
        d.Size = sizeof d;
        d.One = 1;
        d.Inner = 124;
        d.Buffer = address;
        d.BufferAgain = address;
        d.BufferSize = static_cast<ULONG>(size);
        // Reset before the buffer is handed over: the card may finish at once, and a later reset
        // would wipe out that signal.
        ResetEvent(request->event);
        const LONG status = g_card.MJPGCommand(m_Context, MJPEG_QUEUE_BUFFER, &d, sizeof d, buffer,
                                               static_cast<DWORD>(size), &request->overlapped);
        // Pending counts as queued. The descriptor and the overlapped block are part of the
        // request, so the request and its sample must stay alive until the event is signalled.
        return status == MJPG_OK || status == MJPG_PENDING;
    }
    ResetEvent(request->event);
    // This call takes the event itself as a 32-bit-wide address companion argument, with no
    // descriptor or overlapped block.
    return g_card.QueueYUY2Surface(m_Context, address, reinterpret_cast<ULONG_PTR>(request->event), 0) == VTAPI_OK;
}
