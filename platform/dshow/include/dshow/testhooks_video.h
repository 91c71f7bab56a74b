// Test hook of the video renderers: how many frames they drew and how many quality notices they sent
// upstream, over the whole process, so that a test can see frames being skipped after a late render.
#pragma once

namespace telvio::dshow {

long VideoFramesDrawnForTesting();
long VideoQualityNoticesForTesting();

} // namespace telvio::dshow
