// CCaptureThread: a worker of the capture pin that runs one of its two steps (queue or completion) under the
// source-stream command protocol.
#pragma once

#include "dshow/wxutil.h"

class CCapturePin;

class CCaptureThread : public CAMThread {
public:
    enum Command : DWORD { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };
    enum Step { QueueStep, CompletionStep };

    CCaptureThread(CCapturePin* pin, Step step) : m_pPin(pin), m_Step(step) {}
    ~CCaptureThread() override { Close(); }

protected:
    DWORD ThreadProc() override;

private:
    HRESULT DoStep();
    void WorkLoop();

    CCapturePin* m_pPin;
    Step m_Step;
};
