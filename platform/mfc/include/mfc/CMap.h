// CMap: a hash map from KEY to VALUE (handed in as ARG_KEY and ARG_VALUE). The positions of GetStartPosition
// and GetNextAssoc visit each association once, in the order they were added; removing the association just
// returned during that walk is safe.
#pragma once

#include "mfc/CObject.h"
#include "mfc/CollectionHelpers.h"

#include <list>
#include <stdexcept>
#include <unordered_map>

// Keeps the associations in a linked list, which owns them and fixes their order, and finds them
// through a hash index of pointers into the list's nodes. Nodes do not move, so index entries,
// positions and references to values hold until their association is removed. Access by key goes
// through Find, and whatever adds or removes an association must change both containers.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap : public CObject {
    struct Assoc;
    using Assocs = std::list<Assoc>;
    // The stored hash finds the index entry again without rehashing the key, and self lets
    // RemoveKey erase the node from a bare pointer without walking the list.
    struct Assoc {
        KEY key;
        VALUE value;
        UINT hash;
        typename Assocs::iterator self;
    };

public:
    explicit CMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }

    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_assocs.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    BOOL IsEmpty() const { return m_assocs.empty(); }
    // Accepted for compatibility; the table grows by itself.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) { (void)hashSize, (void)bAllocNow; }
    UINT GetHashTableSize() const { return static_cast<UINT>(m_index.bucket_count()); }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        const Assoc* assoc = Find(key);
        if (!assoc)
            return FALSE;
        rValue = assoc->value;
        return TRUE;
    }
    // The value of key, added with a default value when it is missing.
    VALUE& operator[](ARG_KEY key) {
        if (Assoc* assoc = Find(key))
            return assoc->value;
        const UINT hash = HashKey<ARG_KEY>(key);
        // self is empty at first because the iterator exists only once the node is in the list; it
        // must be filled in before RemoveKey can use it.
        auto it = m_assocs.insert(m_assocs.end(), Assoc{KEY(key), VALUE(), hash, {}});
        it->self = it;
        m_index.emplace(hash, &*it);
        return it->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    BOOL RemoveKey(ARG_KEY key) {
        Assoc* assoc = Find(key);
        if (!assoc)
            return FALSE;
        // Different keys can share a hash, so the entry is picked by address: with two entries
        // under hash 7, only the one pointing at assoc goes.
        auto range = m_index.equal_range(assoc->hash);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == assoc) {
                m_index.erase(it);
                break;
            }
        }
        m_assocs.erase(assoc->self);
        return TRUE;
    }
    void RemoveAll() {
        m_index.clear();
        m_assocs.clear();
    }

    POSITION GetStartPosition() const { return m_assocs.empty() ? nullptr : ToPosition(m_assocs.front()); }
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        if (!rNextPosition)
            throw std::out_of_range("null POSITION");
        const Assoc& assoc = *reinterpret_cast<const Assoc*>(rNextPosition);
        // A position is a node's address and dies with that node, so the step to the next one is
        // taken before the caller can remove this one.
        auto next = std::next(assoc.self);
        rNextPosition = next == m_assocs.end() ? nullptr : ToPosition(*next);
        rKey = assoc.key;
        rValue = assoc.value;
    }

    // The count, then each key and its value.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(static_cast<DWORD_PTR>(GetCount()));
            for (Assoc& assoc : m_assocs) {
                SerializeElements<KEY>(ar, &assoc.key, 1);
                SerializeElements<VALUE>(ar, &assoc.value, 1);
            }
            return;
        }
        RemoveAll();
        const DWORD_PTR count = ar.ReadCount();
        // A key that is read twice keeps its first place in the order and takes the later value.
        for (DWORD_PTR i = 0; i < count; ++i) {
            KEY key{};
            VALUE value{};
            SerializeElements<KEY>(ar, &key, 1);
            SerializeElements<VALUE>(ar, &value, 1);
            (*this)[key] = std::move(value);
        }
    }

private:
    // Equal keys must give equal hashes, or the comparison never sees the match; equal hashes do
    // not prove equal keys, so CompareElements decides.
    Assoc* Find(ARG_KEY key) const {
        auto range = m_index.equal_range(HashKey<ARG_KEY>(key));
        for (auto it = range.first; it != range.second; ++it) {
            if (CompareElements<KEY, std::remove_cvref_t<ARG_KEY>>(&it->second->key, &key))
                return it->second;
        }
        return nullptr;
    }
    static POSITION ToPosition(const Assoc& assoc) { return reinterpret_cast<POSITION>(const_cast<Assoc*>(&assoc)); }

    Assocs m_assocs;
    std::unordered_multimap<UINT, Assoc*> m_index;
};
