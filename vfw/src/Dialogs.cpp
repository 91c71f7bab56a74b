// The channels' dialogs. Only the query is answered: the dialogs themselves are not part of this driver yet.
#include "vcap.h"

LRESULT VcapDialog(VCAP_CHANNEL* channel, HWND, DWORD flags) {
    if (channel->type != VIDEO_EXTERNALIN && channel->type != VIDEO_EXTERNALOUT && channel->type != VIDEO_IN)
        return DV_ERR_NOTSUPPORTED;
    if (flags & VIDEO_DLG_QUERY)
        return 0;
    return DV_ERR_NOTSUPPORTED;
}
