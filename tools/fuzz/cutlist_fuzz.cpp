// The cut-list archive reader: any bytes read into a list without a fault, ending at most in an archive error,
// and a list that was read writes itself out again.
#include "cutlist/Trimora.h"

#include <afx.h>
#include <mfc/CMemFile.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMemFile file;
    file.Write(data, static_cast<UINT>(size));
    file.SeekToBegin();
    auto* list = new CTrimora;
    bool read = false;
    try {
        CArchive ar(&file, CArchive::load);
        list->Serialize(ar);
        read = true;
    } catch (CException* e) {
        e->Delete();
    }
    if (read) {
        IClipList* clips = list->GetClipList();
        REFERENCE_TIME duration = 0;
        clips->GetDuration(&duration);
        IAMCutListElement* e = nullptr;
        if (clips->GetElementAtTime(duration / 2, &e) == S_OK)
            e->Release();
        CMemFile out;
        try {
            CArchive ar(&out, CArchive::store);
            list->Serialize(ar);
            ar.Close();
        } catch (CException* ex) {
            ex->Delete();
        }
    }
    list->ExternalRelease();
    return 0;
}
