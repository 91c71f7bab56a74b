/*
 * Fills the global table g_api with card API functions found by name, through one file-wide binder
 * that both attaches the library and lets it go again.
 */
#include "CardApi.h"

#include "vtfilters/CardApiBinder.h"

DecoderCardApi g_api{};

namespace {
vtfilters::CCardApiBinder<DecoderCardApi> g_binder(g_api);
} // namespace

bool BindDecoderCardApi() {
    // The chain stops at the first entry that is missing, and its false makes the whole bind fail.
    return g_binder.Bind([](auto& b, DecoderCardApi& c) {
        return b.Entry(c.QueryDeviceCapability, "VTQueryDeviceCapability") &&
               b.Entry(c.GetBoardInfo, "VTGetBoardInfo") && b.Entry(c.GetWindowHandle, "VTGetWindowHandle") &&
               b.Entry(c.ReleaseWindowHandle, "VTReleaseWindowHandle") && b.Entry(c.GetDeviceId, "VTGetDeviceId") &&
               b.Entry(c.SetAttribute, "VTSetAttribute") && b.Entry(c.SetBoardConfig, "VTSetBoardConfig") &&
               b.Entry(c.SetDencAttribute, "VTSetDencAttribute") && b.Entry(c.Command, "MJPGCommand");
    });
}

void ReleaseDecoderCardApi() {
    g_binder.Release();
}
