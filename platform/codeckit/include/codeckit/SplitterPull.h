// A reader that a splitter built on the base puts in place of its input pin's pull thread.
#pragma once

#include "dshow/strmif.h"

// A reader of the input that takes the place of the input pin's own pull thread: a splitter built on the base
// sets one on its input pin; it then delivers what it reads through the splitter's Parse and EndOfInput.
class CSplitterPull {
public:
    virtual ~CSplitterPull() = default;
    virtual HRESULT ConnectReader(IPin* upstream) = 0;
    virtual HRESULT DisconnectReader() = 0;
    virtual HRESULT StartReading() = 0;
    virtual HRESULT StopReading() = 0;
    // Restarts reading at the byte position.
    virtual HRESULT SeekReading(LONGLONG position) = 0;
};
