// CList: a doubly linked list of TYPE, handed in as ARG_TYPE. A POSITION names an element; it stays valid until
// that element is removed, so the usual pattern of removing the element just returned by GetNext is safe.
// Head and tail operations on an empty list and a null POSITION throw std::out_of_range.
#pragma once

#include "mfc/CObject.h"
#include "mfc/CollectionHelpers.h"

#include <list>
#include <stdexcept>

// Keeps the elements in a std::list whose nodes never move, so a node's address can serve as its
// POSITION. Each node also stores its own iterator, which leads from a POSITION back to the place
// in the list for stepping, inserting and erasing. Single elements enter through Insert, which
// sets that iterator; ToNode rejects a null POSITION but cannot detect one that is stale or from
// another list.
template <class TYPE, class ARG_TYPE = const TYPE&> class CList : public CObject {
    struct Node;
    using Nodes = std::list<Node>;
    struct Node {
        TYPE data;
        typename Nodes::iterator self;
    };

public:
    // The block size is ignored because std::list allocates each node separately.
    explicit CList(INT_PTR nBlockSize = 10) { (void)nBlockSize; }

    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_nodes.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    BOOL IsEmpty() const { return m_nodes.empty(); }

    TYPE& GetHead() { return NonEmpty().front().data; }
    const TYPE& GetHead() const { return NonEmpty().front().data; }
    TYPE& GetTail() { return NonEmpty().back().data; }
    const TYPE& GetTail() const { return NonEmpty().back().data; }

    TYPE RemoveHead() {
        // The value is moved out first, since pop_front destroys the node that holds it.
        TYPE value = std::move(NonEmpty().front().data);
        m_nodes.pop_front();
        return value;
    }
    TYPE RemoveTail() {
        TYPE value = std::move(NonEmpty().back().data);
        m_nodes.pop_back();
        return value;
    }
    POSITION AddHead(ARG_TYPE newElement) { return Insert(m_nodes.begin(), newElement); }
    POSITION AddTail(ARG_TYPE newElement) { return Insert(m_nodes.end(), newElement); }
    void AddHead(const CList* pNewList) {
        // The copy lets a list be added to itself; walking the live list while it grows would not
        // end. Going from the tail keeps the order: adding [1,2] to [3,4] puts in 2, then 1,
        // giving [1,2,3,4].
        const CList copy(*pNewList);
        for (auto it = copy.m_nodes.rbegin(); it != copy.m_nodes.rend(); ++it)
            AddHead(it->data);
    }
    void AddTail(const CList* pNewList) {
        const CList copy(*pNewList);
        for (const Node& node : copy.m_nodes)
            AddTail(node.data);
    }
    void RemoveAll() { m_nodes.clear(); }

    POSITION GetHeadPosition() const { return m_nodes.empty() ? nullptr : ToPosition(m_nodes.front()); }
    POSITION GetTailPosition() const { return m_nodes.empty() ? nullptr : ToPosition(m_nodes.back()); }
    // The element at rPosition; rPosition moves to the next (null after the tail) or previous one.
    TYPE& GetNext(POSITION& rPosition) {
        Node& node = ToNode(rPosition);
        // Steps on before returning, so the caller may remove the returned element and still
        // continue from rPosition.
        rPosition = Next(node);
        return node.data;
    }
    const TYPE& GetNext(POSITION& rPosition) const { return const_cast<CList*>(this)->GetNext(rPosition); }
    TYPE& GetPrev(POSITION& rPosition) {
        Node& node = ToNode(rPosition);
        // The first node has no predecessor, and std::prev on begin() would be undefined.
        rPosition = node.self == m_nodes.begin() ? nullptr : ToPosition(*std::prev(node.self));
        return node.data;
    }
    const TYPE& GetPrev(POSITION& rPosition) const { return const_cast<CList*>(this)->GetPrev(rPosition); }

    TYPE& GetAt(POSITION position) { return ToNode(position).data; }
    const TYPE& GetAt(POSITION position) const { return ToNode(position).data; }
    void SetAt(POSITION pos, ARG_TYPE newElement) { ToNode(pos).data = newElement; }
    void RemoveAt(POSITION position) { m_nodes.erase(ToNode(position).self); }
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
        // A null position does not throw here: it means the head, and in InsertAfter the tail.
        return position ? Insert(ToNode(position).self, newElement) : AddHead(newElement);
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
        return position ? Insert(std::next(ToNode(position).self), newElement) : AddTail(newElement);
    }

    // The first match after startAfter (from the head when null), or null.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
        // The search excludes startAfter itself, so passing back the last result finds repeats: in
        // [5,7,5], 5 is found first, then third, then null. The const_cast only matches the type
        // of the stored iterators.
        auto it = startAfter ? std::next(ToNode(startAfter).self) : const_cast<Nodes&>(m_nodes).begin();
        for (; it != m_nodes.end(); ++it) {
            if (CompareElements<TYPE, std::remove_cvref_t<ARG_TYPE>>(&it->data, &searchValue))
                return ToPosition(*it);
        }
        return nullptr;
    }
    // The element at a zero-based index, or null.
    POSITION FindIndex(INT_PTR nIndex) const {
        if (nIndex < 0 || nIndex >= GetCount())
            return nullptr;
        auto it = const_cast<Nodes&>(m_nodes).begin();
        std::advance(it, nIndex);
        return ToPosition(*it);
    }

    // The count, then the elements from the head.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(static_cast<DWORD_PTR>(GetCount()));
            for (Node& node : m_nodes)
                SerializeElements<TYPE>(ar, &node.data, 1);
            return;
        }
        // Loading replaces the old contents; if the archive throws midway, the elements read so
        // far stay in the list.
        RemoveAll();
        const DWORD_PTR count = ar.ReadCount();
        for (DWORD_PTR i = 0; i < count; ++i) {
            TYPE element{};
            SerializeElements<TYPE>(ar, &element, 1);
            AddTail(element);
        }
    }

protected:
    // Re-adds the elements one by one so that each new node holds an iterator into this list;
    // copying the nodes as they are would leave iterators into the other.
    CList(const CList& other) : CObject() {
        for (const Node& node : other.m_nodes)
            AddTail(node.data);
    }

private:
    Nodes& NonEmpty() {
        if (m_nodes.empty())
            throw std::out_of_range("CList is empty");
        return m_nodes;
    }
    const Nodes& NonEmpty() const { return const_cast<CList*>(this)->NonEmpty(); }
    POSITION Insert(typename Nodes::iterator before, ARG_TYPE newElement) {
        // The iterator exists only after the insertion, so the node goes in with an empty one that
        // is filled at once.
        auto it = m_nodes.insert(before, Node{TYPE(newElement), {}});
        it->self = it;
        return ToPosition(*it);
    }
    POSITION Next(Node& node) const {
        auto next = std::next(node.self);
        return next == m_nodes.end() ? nullptr : ToPosition(*next);
    }
    static POSITION ToPosition(const Node& node) { return reinterpret_cast<POSITION>(const_cast<Node*>(&node)); }
    static Node& ToNode(POSITION position) {
        if (!position)
            throw std::out_of_range("null POSITION");
        return *reinterpret_cast<Node*>(position);
    }

    Nodes m_nodes;
};
