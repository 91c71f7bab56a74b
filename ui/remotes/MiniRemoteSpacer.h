// The gap between the mini remote's button groups: a button wrapper that is never created as a window, listed
// in the layout wherever a gap goes.
#pragma once

#include "wrappers/QuorvelCtrlEx.h"

class CMiniRemoteSpacer : public CQuorvelCtrlEx {
public:
    CMiniRemoteSpacer() = default;
};
