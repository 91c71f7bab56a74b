/*
 * Draws a title, the file name of the picture and a hint, one below the other at quarters of the
 * height.
 */
#include "SnapShotOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

// Having no lifetime and being exclusive, it stays until the next item or a clearing removes it.
CSnapShotOverlay::CSnapShotOverlay(const CString& fileName) : COverlayItem(0, 1, 4, 0, 1), m_strFileName(fileName) {}

void CSnapShotOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    DrawRoundedItem(pDC, rect, Part(h, 0.25), Load(IDS_OVERLAY_RESULTS_TITLE));
    DrawRoundedItem(pDC, rect, static_cast<int>(w * 0.2 + rect.left), static_cast<int>(rect.right - w * 0.2),
                    Part(h, 0.5), Load(IDS_OVERLAY_FILE_NAME), m_strFileName, true);
    DrawRoundedItem(pDC, rect, Part(h, 0.75), Load(IDS_OVERLAY_CLICK_HINT));
}
