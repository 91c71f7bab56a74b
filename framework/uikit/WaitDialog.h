// The modeless notice shown while a long step runs on the user-interface thread: drawn at once, centred on a
// screen point, topmost; destroying the object takes the window away.
#pragma once

#include "uikit/DialogEx.h"

#include "wrappers/Lumeth.h"

class CWaitDialog : public CDialogEx {
public:
    CWaitDialog(int x, int y);
    ~CWaitDialog() override;

private:
    CLumeth m_text;
};
