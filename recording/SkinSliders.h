// Sliders in the look: the thumb's pictures (up, focused, pushed) and the background, from the look library.
#pragma once

#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "wrappers/Raxen.h"

#include <span>
#include <utility>

// Fetches each picture once and hands it to the whole span of sliders before going on to the next.
// One that cannot be had is skipped, so the sliders keep what they had for that part. Bitmap 253
// serves both the focused and the pushed thumb.
inline void SkinSliders(std::span<CRaxen> sliders) {
    CResourceManager looks(2);
    const std::pair<UINT, void (CRaxen::*)(LPDISPATCH)> pictures[] = {{252, &CRaxen::SetThumbUpImage},
                                                                      {253, &CRaxen::SetThumbFocusImage},
                                                                      {253, &CRaxen::SetThumbPushedImage},
                                                                      {255, &CRaxen::SetBackgroundImage}};
    for (const auto& [bitmap, set] : pictures) {
        if (IPictureDisp* picture = CPictureHolderMgr::GetPicture(bitmap)) {
            for (CRaxen& slider : sliders)
                (slider.*set)(picture);
            // GetPicture's reference is given back once per picture, after the last slider has
            // been handed it.
            picture->Release();
        }
    }
}
