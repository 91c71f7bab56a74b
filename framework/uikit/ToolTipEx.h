// The framework's tool tip with the tracking messages: a tip shown and moved by its owner.
#pragma once

#include <afx.h>

#include "mfc/CToolTipCtrl.h"

class CToolTipEx : public CToolTipCtrl {
public:
    CToolTipEx() = default;
    ~CToolTipEx() override = default;

    void TrackActivate(BOOL bActivate, LPTOOLINFO lpToolInfo);
    // Screen coordinates.
    void TrackPosition(int x, int y);
};
