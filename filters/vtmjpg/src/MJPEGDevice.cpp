/*
 * Drives one board's MJPEG codec by commands on a single card API context, which the constructor
 * opens and the destructor gives back. Start sets up the board, its output and the codec for one
 * picture size. Frames then enter through QueueFrame and finish later on their own events, while
 * Run, Halt, Pause, Flush and Stop change the codec's state. Parameter records the driver reaches
 * by 32-bit address are allocated for one operation and freed at its end. Without a context,
 * Command answers E_FAIL.
 */
#include "MJPEGDevice.h"

#include "CardApi.h"
#include "MJPEGRequestQueue.h"
#include "vtfilters/CardStatus.h"
#include "vtmjpg/HandOver.h"
#include "win32/virtualmem.h"

#include <cstring>
#include <new>

namespace {

constexpr LONG kBoardConfigPlayback = 5;
constexpr DWORD kDencStandard = 608;
constexpr DWORD kDencDesktopOutput = 618;

struct OpenCall {
    LONG board;
    VTHANDLE* context;
};

// Called back by the hand-over request to try the same open once more. The context is written
// through the pointer into the constructor's local, so `call` and `context` must outlive the
// request.
LONG OpenAgain(void* data) {
    auto* call = static_cast<OpenCall*>(data);
    return g_api.GetWindowHandle(call->board, VT_CONTEXT_MJPEG, call->context);
}

// What the driver reads and writes of ours by its 32-bit address: in the low arena.
struct LowRecords {
    MJPEG_PARAMS params;
    DWORD zero;
};

// Writes by byte offset, and memcpy keeps it free of alignment and aliasing rules. Nothing checks
// the offset, so offset + 4 must stay within the record.
void Put(MJPEG_PARAMS& p, std::size_t offset, ULONG value) {
    std::memcpy(reinterpret_cast<BYTE*>(&p) + offset, &value, 4);
}

void Put16(MJPEG_PARAMS& p, std::size_t offset, USHORT value) {
    std::memcpy(reinterpret_cast<BYTE*>(&p) + offset, &value, 2);
}

// The record comes zeroed from VirtualAlloc and placement new, so it is given back with
// VirtualFree, not delete.
LowRecords* NewLowRecords() {
    void* memory = VirtualAlloc(nullptr, sizeof(LowRecords), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return memory != nullptr ? new (memory) LowRecords{} : nullptr;
}

} // namespace

CMJPEGDevice::CMJPEGDevice(LONG board, HRESULT* result) {
    *result = E_FAIL;
    if (g_api.QueryDeviceCapability(board, 4) == 0)
        return;
    VTHANDLE context = 0;
    const LONG status = g_api.GetWindowHandle(board, VT_CONTEXT_MJPEG, &context);
    if (status == VTAPI_OK) {
        m_context = context;
        *result = S_OK;
        return;
    }
    if (status == VTAPI_SHARED && context != 0) {
        // The decoder does not share the codec with another user of this process.
        g_api.ReleaseWindowHandle(context);
        return;
    }
    context = 0;
    OpenCall call{board, &context};
    const vtmjpg::HandOverResult asked = vtmjpg::RequestMjpegHandOver(OpenAgain, &call);
    switch (asked.outcome) {
    case vtmjpg::HandOverOutcome::Opened:
        m_context = context;
        *result = S_OK;
        return;
    case vtmjpg::HandOverOutcome::RetryFailed:
        *result = vtfilters::CardStatusToHResult(asked.status);
        // A status that maps to a success code must not report S_OK here, as no context was
        // opened.
        if (SUCCEEDED(*result))
            *result = E_FAIL;
        return;
    default:
        return;
    }
}

CMJPEGDevice::~CMJPEGDevice() {
    if (m_context == 0)
        return;
    // Before the release, because the board number is looked up from the context.
    g_api.SetDencAttribute(g_api.GetDeviceId(m_context), kDencDesktopOutput, 0);
    g_api.ReleaseWindowHandle(m_context);
}

// Passes no overlapped record, so only MJPG_OK counts as success; a pending answer becomes E_FAIL
// too.
HRESULT CMJPEGDevice::Command(DWORD code, void* data, DWORD length) {
    if (m_context == 0)
        return E_FAIL;
    return g_api.Command(m_context, code, data, length, nullptr, 0, nullptr) == MJPG_OK ? S_OK : E_FAIL;
}

HRESULT CMJPEGDevice::CommandWithZero(DWORD code) {
    LowRecords* low = NewLowRecords();
    if (low == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = Command(code, &low->zero, sizeof low->zero);
    VirtualFree(low, 0, MEM_RELEASE);
    return hr;
}

HRESULT CMJPEGDevice::Start(LONG width, LONG height, LONG rate) {
    LowRecords* low = NewLowRecords();
    if (low == nullptr)
        return E_OUTOFMEMORY;
    MJPEG_PARAMS& p = low->params;
    // Read first, so that fields not written below, such as those at offsets 72 and 80, go back as
    // the driver gave them.
    if (FAILED(Command(MJPEG_GET_PARAMS, &p, sizeof p))) {
        VirtualFree(low, 0, MEM_RELEASE);
        return E_FAIL;
    }
    // The height alone picks the standard. 480 with rate 0 gives 240 lines per field, 30 frames
    // per second and two fields of 240; 288 gives 288 lines per field, 25 frames per second and
    // one field of 288.
    m_625Lines = height == 144 || height == 288 || height == 576 ? 1 : 0;
    const ULONG linesPerField = m_625Lines ? 288 : 240;
    if (rate == 0)
        rate = m_625Lines ? 25 : 30;

    const LONG board = g_api.GetDeviceId(m_context);
    g_api.SetAttribute(m_context, VTATTR_STANDARD, m_625Lines);
    g_api.SetBoardConfig(m_context, kBoardConfigPlayback);
    g_api.SetDencAttribute(board, kDencStandard, m_625Lines);
    g_api.SetDencAttribute(board, kDencDesktopOutput, 1);

    const bool twoFields = height == 480 || height == 576;
    m_fieldsPerFrame = twoFields ? 2 : 1;
    const ULONG fieldHeight = static_cast<ULONG>(height) / static_cast<ULONG>(m_fieldsPerFrame);

    Put(p, 0, sizeof(MJPEG_PARAMS));
    Put(p, 4, static_cast<ULONG>(width));
    Put(p, 8, static_cast<ULONG>(height));
    Put16(p, 12, 1);
    Put16(p, 14, 32);
    Put(p, 44, 24);
    Put(p, 48, 0);
    Put(p, 52, 2);
    Put(p, 56, 8);
    Put(p, 60, 2);
    Put(p, 64, 1);
    Put(p, 68, 1); // decompression
    Put(p, 76, 0);
    Put(p, 84, static_cast<ULONG>(m_625Lines));
    Put(p, 88, static_cast<ULONG>(rate));
    Put(p, 92, static_cast<ULONG>(m_fieldsPerFrame));
    Put(p, 96, fieldHeight);
    Put(p, 100, static_cast<ULONG>(width));
    Put(p, 104, linesPerField);
    Put(p, 108, 704);
    Put(p, 128, fieldHeight);
    Put(p, 132, static_cast<ULONG>(width));
    Put(p, 136, linesPerField);
    Put(p, 140, 704);
    Put(p, 160, 10);
    Put(p, 164, twoFields ? 1 : 0);
    Put(p, 168, 1);
    Put(p, 172, 0x40000);
    Put(p, 176, 512);
    Put(p, 180, 8);
    Put(p, 184, 16);
    Put(p, 188, 1);
    Put(p, 196, 256);
    Put(p, 208, 1);

    HRESULT hr = Command(MJPEG_SET_PARAMS, &p, sizeof p);
    if (SUCCEEDED(hr))
        hr = Command(MJPEG_INIT_CODEC, nullptr, 0);
    VirtualFree(low, 0, MEM_RELEASE);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// On MJPG_PENDING the driver still uses the descriptor, the overlapped record and the frame's
// buffer, so the request and its sample must stay alive until the event is set.
HRESULT CMJPEGDevice::QueueFrame(CMJPEGRequest* request) {
    if (m_context == 0)
        return E_FAIL;
    const LONG status = g_api.Command(m_context, MJPEG_QUEUE_BUFFER, &request->descriptor, sizeof request->descriptor,
                                      reinterpret_cast<void*>(static_cast<ULONG_PTR>(request->descriptor.Buffer)),
                                      request->descriptor.BufferSize, &request->overlapped);
    if (status == MJPG_OK) {
        // Done at once (a frame the codec cannot take): the completion thread must still see it finished.
        SetEvent(request->event);
        return S_OK;
    }
    return status == MJPG_PENDING ? S_OK : E_FAIL;
}

HRESULT CMJPEGDevice::Run() {
    HRESULT hr = Command(MJPEG_PREPARE, nullptr, 0);
    if (SUCCEEDED(hr))
        hr = CommandWithZero(MJPEG_START);
    // Halt switches this output off, so running again has to switch it back on.
    g_api.SetDencAttribute(g_api.GetDeviceId(m_context), kDencDesktopOutput, 1);
    return hr;
}

HRESULT CMJPEGDevice::Halt() {
    // Checked before Command does it again, because the board number is needed first.
    if (m_context == 0)
        return E_FAIL;
    g_api.SetDencAttribute(g_api.GetDeviceId(m_context), kDencDesktopOutput, 0);
    return Command(MJPEG_HALT, nullptr, 0);
}

HRESULT CMJPEGDevice::Pause() {
    return CommandWithZero(MJPEG_PAUSE);
}

HRESULT CMJPEGDevice::Flush() {
    return CommandWithZero(MJPEG_FLUSH);
}

HRESULT CMJPEGDevice::Stop() {
    return Command(MJPEG_STOP, nullptr, 0);
}
