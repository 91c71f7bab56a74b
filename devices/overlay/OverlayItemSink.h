// Where overlay items go to be shown over the video: the playback device takes them. A maker of items that
// must not know the device (the caption overlay engine) holds one of these.
#pragma once

class COverlayItem;

class COverlayItemSink {
public:
    // Takes the item over: shows it, or deletes it when nothing can be shown now.
    virtual void AddOverlayItem(COverlayItem* pItem) = 0;

protected:
    ~COverlayItemSink() = default;
};
