/*
 * Makes the video input filter on a worker thread and hands the result over at most once. Open
 * fills filter_, hr_ and tried_ without a lock, because TakeVideoInput and the destructor read
 * them only after the thread is joined. The atomic s_current decides who may take the result:
 * whoever exchanges it for null has it. The channel functions at the end need no opener and call
 * the card API directly.
 */
#include "CardOpener.h"

#include "core/LogError.h"

#include <com/objbase.h>
#include <vtfilters/CaptureInterfaces.h>
#include <win32/module.h>

std::atomic<CCardOpener*> CCardOpener::s_current{nullptr};

CCardOpener::CCardOpener(DWORD channel) : channel_(channel) {
    // Started in the body and not in the initialiser list, because thread_ is declared before the
    // fields Open writes, and their default values must be in place first.
    thread_ = std::thread([this] { Open(); });
    s_current.store(this);
}

CCardOpener::~CCardOpener() {
    CCardOpener* self = this;
    s_current.compare_exchange_strong(self, nullptr);
    if (thread_.joinable())
        thread_.join();
    // Not taken: the start ended before its graph; the context closes here, on the starting thread.
    if (filter_)
        filter_->Release();
}

void CCardOpener::Open() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The card API's own reference for the time of the try; the filter holds its own.
    HMODULE api = LoadLibraryA("VTAPI.dll");
    using LeaveFn = LONG(WINAPI*)(BOOL);
    using ChannelFn = LONG(WINAPI*)(DWORD);
    const auto leave =
        api ? reinterpret_cast<LeaveFn>(reinterpret_cast<void*>(GetProcAddress(api, "VTLeaveContextWindows")))
            : nullptr;
    const auto openChannel =
        api ? reinterpret_cast<ChannelFn>(reinterpret_cast<void*>(GetProcAddress(api, "VTSetOpenChannel"))) : nullptr;
    // The windows setting and the wanted channel must be in force before the filter is created,
    // and both are reset afterwards, even on failure. If this block is skipped, tried_ stays false
    // and TakeVideoInput tells the caller to make its own filter.
    if (leave && SUCCEEDED(com)) {
        leave(TRUE);
        if (openChannel)
            openChannel(channel_);
        tried_ = true;
        hr_ = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter_));
        if (FAILED(hr_)) {
            TRACE_ERROR("CCardOpener -> the video input filter could not be made, HRESULT = %X\n",
                        static_cast<unsigned>(hr_));
            filter_ = nullptr;
        }
        if (openChannel)
            openChannel(0);
        leave(FALSE);
    }
    if (api)
        FreeLibrary(api);
    if (SUCCEEDED(com))
        CoUninitialize();
}

bool CCardOpener::TakeVideoInput(IBaseFilter** filter, HRESULT* hr) {
    CCardOpener* opener = s_current.exchange(nullptr);
    if (!opener)
        return false;
    if (opener->thread_.joinable())
        opener->thread_.join();
    if (!opener->tried_)
        return false;
    *filter = opener->filter_;
    *hr = opener->hr_;
    // Clearing the field passes the reference to the caller; otherwise the destructor would
    // release it too.
    opener->filter_ = nullptr;
    return true;
}

namespace {

// An export of the card API taking a channel, called with the library held for the call.
LONG CallWithChannel(const char* name, DWORD channel) {
    constexpr LONG kFailed = 1;
    HMODULE api = LoadLibraryA("VTAPI.dll");
    if (!api)
        return kFailed;
    using Fn = LONG(WINAPI*)(DWORD);
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(api, name)));
    const LONG status = fn ? fn(channel) : kFailed;
    FreeLibrary(api);
    return status;
}

} // namespace

bool CCardOpener::ChannelSettles(DWORD channel) {
    return CallWithChannel("VTIsOpenChannelSettling", channel) == 0;
}

LONG CCardOpener::FinishChannel(DWORD channel) {
    return CallWithChannel("VTFinishOpenChannel", channel);
}
