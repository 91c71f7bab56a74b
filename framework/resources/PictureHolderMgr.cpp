/*
 * Creates each picture on its first request, keeps it in a map under its identifier and counts the
 * references handed out. GetPicture raises the count and ReleasePicture lowers it, so the cache's
 * own reference stays until RemoveAll.
 */
#include "resources/PictureHolderMgr.h"

#include "core/LogError.h"

#include "mfc/CPictureHolder.h"

#include <map>
#include <memory>

namespace {

struct CachedPicture {
    std::unique_ptr<CPictureHolder> holder;
    int handedOut = 0; // references added by GetPicture and not given back yet
};

// Used from the user-interface thread only.
std::map<unsigned int, CachedPicture>& Cache() {
    static std::map<unsigned int, CachedPicture> cache;
    return cache;
}

} // namespace

IPictureDisp* CPictureHolderMgr::GetPicture(unsigned int id) {
    TRACE_CALL("CPictureHolderMgr::GetPicture\n");
    auto& cache = Cache();
    auto it = cache.find(id);
    if (it == cache.end()) {
        auto holder = std::make_unique<CPictureHolder>();
        // Runs before anything is inserted, so a failure leaves no entry and the next request
        // tries again.
        if (!holder->CreateFromBitmap(id)) {
            TRACE_ERROR("CPictureHolderMgr::GetPicture -> Unable to create the picture of bitmap %u\n", id);
            return nullptr;
        }
        it = cache.emplace(id, CachedPicture{std::move(holder), 0}).first;
    }
    // GetPictureDispatch adds the caller's reference, so the count rises only when it returns a
    // picture.
    IPictureDisp* picture = it->second.holder->GetPictureDispatch();
    if (picture)
        ++it->second.handedOut;
    return picture;
}

void CPictureHolderMgr::ReleasePicture(unsigned int id) {
    TRACE_CALL("CPictureHolderMgr::ReleasePicture\n");
    auto& cache = Cache();
    auto it = cache.find(id);
    // Releasing more than was handed out would take the cache's own reference.
    if (it == cache.end() || it->second.handedOut == 0 || !it->second.holder->m_pPict)
        return;
    --it->second.handedOut;
    it->second.holder->m_pPict->Release();
}

void CPictureHolderMgr::RemoveAll() {
    TRACE_CALL("CPictureHolderMgr::RemoveAll\n");
    // Destroys the holders, which release the cache's own references, and drops the counts of
    // references still out.
    Cache().clear();
}
