#include "CardOpener.h"

#include "core/LogError.h"

#include <com/objbase.h>
#include <vtfilters/CaptureInterfaces.h>
#include <win32/module.h>

std::atomic<CCardOpener*> CCardOpener::s_current{nullptr};

CCardOpener::CCardOpener() {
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
    const auto leave =
        api ? reinterpret_cast<LeaveFn>(reinterpret_cast<void*>(GetProcAddress(api, "VTLeaveContextWindows")))
            : nullptr;
    if (leave && SUCCEEDED(com)) {
        leave(TRUE);
        tried_ = true;
        hr_ = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter_));
        if (FAILED(hr_)) {
            TRACE_ERROR("CCardOpener -> the video input filter could not be made, HRESULT = %X\n",
                        static_cast<unsigned>(hr_));
            filter_ = nullptr;
        }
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
    opener->filter_ = nullptr;
    return true;
}
