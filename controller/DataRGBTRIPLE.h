// CDataRGBTRIPLE: the running sums of one output pixel of 24-bit pictures (blue, green, red bytes).
#pragma once

#include <windows.h>

class CDataRGBTRIPLE {
public:
    static constexpr int kBytesPerPixel = 3;

    virtual ~CDataRGBTRIPLE() = default;

    void Clear() { m_fRed = m_fGreen = m_fBlue = 0.0f; }
    // Each step in double, kept in the sums' single precision.
    void Add(const BYTE* pixel, double weight) {
        m_fBlue = static_cast<float>(m_fBlue + weight * pixel[0]);
        m_fGreen = static_cast<float>(m_fGreen + weight * pixel[1]);
        m_fRed = static_cast<float>(m_fRed + weight * pixel[2]);
    }
    // Truncated toward zero; bilinear weights keep every sum within a byte.
    void Store(BYTE* pixel) const {
        pixel[0] = static_cast<BYTE>(m_fBlue);
        pixel[1] = static_cast<BYTE>(m_fGreen);
        pixel[2] = static_cast<BYTE>(m_fRed);
    }

private:
    float m_fRed = 0.0f;
    float m_fGreen = 0.0f;
    float m_fBlue = 0.0f;
};
