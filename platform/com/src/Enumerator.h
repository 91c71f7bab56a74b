// The standard enumerator (Next, Skip, Reset, Clone) over a snapshot of items that hold interface references.
#pragma once

#include "com/refcounted.h"

#include <memory>
#include <vector>

namespace telvio::com::detail {

// Traits: static void AddRef(const Item&); static void Release(const Item&).
template <class Interface, class Item, class Traits, const IID& kIid>
class Enumerator final : public RefCounted<Answers<Interface, kIid>> {
public:
    // Takes a reference on each item, which ~Items gives back; the caller keeps its own references
    // on the items and receives one on the enumerator.
    static HRESULT Create(std::vector<Item> items, Interface** out) {
        if (!out)
            return E_POINTER;
        auto shared = std::make_shared<Items>();
        shared->items = std::move(items);
        for (const auto& item : shared->items)
            Traits::AddRef(item);
        *out = new Enumerator(std::move(shared), 0);
        (*out)->AddRef();
        return S_OK;
    }

    // S_FALSE when fewer than count were left.
    STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        // With 5 items and position_ at 3, a count of 4 copies 2, leaves position_ at 5 and
        // returns S_FALSE. The caller owns a reference on each item copied out.
        ULONG n = 0;
        while (n < count && position_ < items_->items.size()) {
            out[n] = items_->items[position_++];
            Traits::AddRef(out[n]);
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // Comparing with what is left avoids an overflow in position_ + count. position_ stays at
        // or below the size, so the subtraction cannot wrap.
        std::size_t left = items_->items.size() - position_;
        if (count > left) {
            position_ = items_->items.size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The clone shares the snapshot and starts at the current position; after that the two move
    // independently.
    STDMETHODIMP Clone(Interface** out) override {
        if (!out)
            return E_POINTER;
        *out = new Enumerator(items_, position_);
        (*out)->AddRef();
        return S_OK;
    }

private:
    // The snapshot does not change after Create, and its item references last until the last
    // enumerator sharing it goes.
    struct Items {
        std::vector<Item> items;
        ~Items() {
            for (const auto& item : items)
                Traits::Release(item);
        }
    };

    Enumerator(std::shared_ptr<Items> items, std::size_t position) : items_(std::move(items)), position_(position) {}
    ~Enumerator() override = default;

    std::shared_ptr<Items> items_; // shared by clones
    std::size_t position_;
};

// Items that are interface pointers.
struct InterfaceTraits {
    static void AddRef(IUnknown* item) { item->AddRef(); }
    static void Release(IUnknown* item) { item->Release(); }
};

} // namespace telvio::com::detail
