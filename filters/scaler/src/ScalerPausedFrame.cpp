/*
 * Holds at most one picture behind m_lock, with an event that tells waiting threads whether one is
 * still awaited. Expect arms the wait; Take, Complete or Drop ends it, and m_awaited lets only the
 * first Take after an Expect store anything. Copy and Held read what is stored, and a picture
 * outlives the wait until the next Expect, accepted Take or Drop.
 */
#include "ScalerPausedFrame.h"

#include <cstring>

// Starts signalled, so Wait returns at once when nothing was ever expected.
CScalerPausedFrame::CScalerPausedFrame() : m_arrived(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

CScalerPausedFrame::~CScalerPausedFrame() {
    if (m_arrived != nullptr)
        CloseHandle(m_arrived);
}

void CScalerPausedFrame::Expect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_picture.clear();
    m_awaited = true;
    ResetEvent(m_arrived);
}

bool CScalerPausedFrame::Take(const BYTE* data, LONG length) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_awaited)
        return false;
    m_awaited = false;
    m_picture.clear();
    BITMAPINFOHEADER header{};
    if (data != nullptr && length >= static_cast<LONG>(sizeof header)) {
        std::memcpy(&header, data, sizeof header);
        const LONGLONG width = header.biWidth;
        const LONGLONG height = header.biHeight < 0 ? -static_cast<LONGLONG>(header.biHeight) : header.biHeight;
        // Rows are padded to 4 bytes: 641 pixels are 15384 bits, rounded up to 15392, so 1924
        // bytes a row.
        const LONGLONG bytes = ((width * 24 + 31) & ~31LL) / 8 * height;
        if (header.biSize == sizeof header && header.biBitCount == 24 && header.biCompression == BI_RGB && width > 0 &&
            height > 0 && width <= 65536 && height <= 65536 && static_cast<LONGLONG>(sizeof header) + bytes <= length)
            m_picture.assign(data, data + sizeof header + static_cast<size_t>(bytes));
    }
    SetEvent(m_arrived);
    return true;
}

void CScalerPausedFrame::Complete() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_awaited = false;
    SetEvent(m_arrived);
}

void CScalerPausedFrame::Drop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_awaited = false;
    m_picture.clear();
    SetEvent(m_arrived);
}

// Does not take m_lock: holding it while waiting would keep Take from setting the event.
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
