// The process-wide cache of the pictures the skinned buttons show, one per bitmap identifier. A picture is
// made from the current resource module at its first request and served from the cache until RemoveAll (a
// look change), whatever module is current later.
#pragma once

#include "com/olectl.h"

class CPictureHolderMgr {
public:
    // The cached picture, with one reference added for the caller; null when the bitmap cannot be made.
    static IPictureDisp* GetPicture(unsigned int id);
    // Gives back one reference that GetPicture added; no effect when the identifier is not cached or every
    // reference it handed out is back.
    static void ReleasePicture(unsigned int id);
    // Empties the cache; pictures still held elsewhere live on with their holders' references.
    static void RemoveAll();
};
