// The encoder filter's output stage: where each multiplexed and each elementary piece of the core goes. The
// kit's own stage sends the multiplexed stream to the output callback, the output pin or the sink file and
// hands elementary pieces to the stream handlers; a filter built on the kit's supplies its own.
#pragma once

#include "codeckit/codeckit.h"

#include <memory>

// What the stage may use of its filter. Called only from the stage's own calls (under the filter's output lock).
class IEncoderOutputRoutes {
public:
    // The output callback set through IEncoderControl, or none.
    virtual ENCODER_OUTPUT_CALLBACK OutputCallback(void** context) = 0;
    // The handler set for an elementary output (0 audio, 1 video), or none.
    virtual ENCODER_OUTPUT_CALLBACK StreamHandler(int output, void** context) = 0;
    // The filter's own output: its pin when connected, else the sink file. 0, or -1 when refused.
    virtual int DeliverOwn(const BYTE* data, LONG bytes) = 0;

protected:
    ~IEncoderOutputRoutes() = default;
};

class CEncoderOutputStage {
public:
    virtual ~CEncoderOutputStage() = default;
    // Length in bits.
    virtual int Multiplexed(IEncoderOutputRoutes& routes, const BYTE* data, LONG bits);
    // Length in bytes; output 0 is the core's first elementary output, 1 its second.
    virtual int Elementary(IEncoderOutputRoutes& routes, int output, const BYTE* data, LONG bytes);
    // A run starts (before the core starts) and ends (before the core is torn down).
    virtual void RunStarting() {}
    virtual void RunStopping() {}
};

// The kit's encoder filter with another output stage.
CUnknown* CreateMotivaEncoderWithStage(LPUNKNOWN pUnk, HRESULT* phr, std::unique_ptr<CEncoderOutputStage> stage);
