// The time-shift output stage of the encoder filter: with an output callback every multiplexed piece goes to
// it, and the piece that holds the first sequence header of a group of pictures is split there and its second
// part handed over with a negative length, so the writer can index it.
#pragma once

#include "codeckit/EncoderOutputStage.h"

#include <atomic>
#include <cstdint>

class CTSEncoderOutputStage : public CEncoderOutputStage {
public:
    static constexpr std::int64_t kMarkThreshold = 4096;

    int Multiplexed(IEncoderOutputRoutes& routes, const BYTE* data, LONG bits) override;
    int Elementary(IEncoderOutputRoutes& routes, int output, const BYTE* data, LONG bytes) override;
    void RunStarting() override;
    void RunStopping() override;

    std::int64_t BytesHandedOver() const { return m_handedOver.load(); }
    int BusyState() const { return m_busy.load(); }
    // Offset of 00 00 01 B3 with more than 4 bytes from it to the end of the piece, or -1.
    static LONG FindSequenceHeader(const BYTE* data, LONG n);

private:
    std::atomic<std::int64_t> m_handedOver{0};
    std::atomic<int> m_busy{0};
    std::atomic<bool> m_sequenceSeen{false}; // a sequence header went by since the start of encoding
};
