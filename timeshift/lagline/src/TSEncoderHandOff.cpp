// The builder's end of the encoder hand-off and the time-shift source's callbacks: the encoder's output
// thread writes the growing file through WriteChunk, the splitter's pull thread reads it through the source.
#include "lagline/TSBuilderEngine.h"

#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

#include "dshow/evcode.h"

void CZedevTSBuilder::NotifyRecordAbort() {
    if (m_bAbortSent.exchange(true) || !m_pRecordGraph)
        return;
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(m_pRecordGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        sink->Notify(EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_DISK_FULL), 0);
        sink->Release();
    }
}

LONG CZedevTSBuilder::WriteChunk(const BYTE* data, LONG length) {
    LONG result = WriteEncoderChunk(m_file, m_frameRateCode, m_pTSSplitter.load(), data, length);
    // A block the disk refused ends the recording rather than leave a hole in the stream.
    if (result < 0 && m_file.WriteFailed())
        NotifyRecordAbort();
    return result;
}

int STDMETHODCALLTYPE CZedevTSBuilder::OnEncoderOutput(const BYTE* data, LONG length, void* context) {
    if (context)
        static_cast<CZedevTSBuilder*>(context)->WriteChunk(data, length);
    return 0;
}

LONG STDMETHODCALLTYPE CZedevTSBuilder::SourceRead(BYTE* destination, LONG length, void* context) {
    return context ? static_cast<CZedevTSBuilder*>(context)->File().Read(destination, length) : 0;
}

LONGLONG STDMETHODCALLTYPE CZedevTSBuilder::SourceSize(void* context) {
    if (!context)
        return 0;
    auto* self = static_cast<CZedevTSBuilder*>(context);
    LONGLONG size = self->File().GetSize();
    if (size >= 0)
        return size;
    HANDLE h = CreateFileA(self->DecodeFileName(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER li{};
    GetFileSizeEx(h, &li);
    CloseHandle(h);
    return li.QuadPart;
}

LONG STDMETHODCALLTYPE CZedevTSBuilder::SourceSeek(LONGLONG position, void* context) {
    if (!context)
        return 0;
    static_cast<CZedevTSBuilder*>(context)->File().SeekReader(position);
    return 0;
}

void STDMETHODCALLTYPE CZedevTSBuilder::SourceGrowthWait(LONGLONG length, HANDLE cancel, DWORD ms, void* context) {
    if (context)
        static_cast<CZedevTSBuilder*>(context)->File().WaitForSize(length, cancel, ms);
    else if (cancel)
        WaitForSingleObject(cancel, ms);
}
