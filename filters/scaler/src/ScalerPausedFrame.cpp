#include "ScalerPausedFrame.h"

#include <cstring>

CScalerPausedFrame::CScalerPausedFrame() : m_arrived(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

CScalerPausedFrame::~CScalerPausedFrame() {
    if (m_arrived != nullptr)
        CloseHandle(m_arrived);
}

void CScalerPausedFrame::Expect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_picture.clear();
    ResetEvent(m_arrived);
}

void CScalerPausedFrame::Take(const BYTE* data, LONG length) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_picture.clear();
    BITMAPINFOHEADER header{};
    if (data != nullptr && length >= static_cast<LONG>(sizeof header)) {
        std::memcpy(&header, data, sizeof header);
        const LONG width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        const ULONGLONG bytes =
            static_cast<ULONGLONG>(((static_cast<ULONGLONG>(width) * 24 + 31) & ~31ull) / 8) * static_cast<ULONGLONG>(height);
        if (header.biSize == sizeof header && header.biBitCount == 24 && header.biCompression == BI_RGB &&
            width > 0 && height > 0 && sizeof header + bytes <= static_cast<ULONGLONG>(length))
            m_picture.assign(data, data + sizeof header + bytes);
    }
    SetEvent(m_arrived);
}

void CScalerPausedFrame::Complete() {
    SetEvent(m_arrived);
}

void CScalerPausedFrame::Drop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_picture.clear();
    SetEvent(m_arrived);
}

bool CScalerPausedFrame::Wait(DWORD milliseconds) {
    return WaitForSingleObject(m_arrived, milliseconds) == WAIT_OBJECT_0;
}

bool CScalerPausedFrame::Copy(ULONG* size, BYTE* buffer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_picture.empty())
        return false;
    if (buffer != nullptr && *size >= m_picture.size())
        std::memcpy(buffer, m_picture.data(), m_picture.size());
    *size = static_cast<ULONG>(m_picture.size());
    return true;
}

bool CScalerPausedFrame::Held() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_picture.empty();
}
