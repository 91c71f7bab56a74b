// Items handed from any thread to the thread of a message-only window: one notice is posted for a run of items,
// and the window's thread takes them out one at a time, in order. The lock is held only to add or take an item,
// never across a call, so a thread that waits for the window's thread can still add.
#pragma once

#include "threads/Win32AutoLock.h"
#include "threads/Win32CriticalSection.h"

#include <windows.h>

#include <deque>
#include <utility>

template <class T> class CNoticeQueue {
public:
    // Adds the item and posts the notice unless one is on its way already. When the post fails the item stays
    // for the next notice, or for TakeAll.
    void Push(T item, HWND window, UINT notice) {
        bool post = false;
        {
            CWin32AutoLock lock(&m_lock);
            m_items.push_back(std::move(item));
            post = !m_bPosted;
            m_bPosted = true;
        }
        if (post && !(window && PostMessageA(window, notice, 0, 0))) {
            CWin32AutoLock lock(&m_lock);
            m_bPosted = false;
        }
    }
    // On the window's thread, when the notice arrives: items added from now on post a new one.
    void NoticeArrived() {
        CWin32AutoLock lock(&m_lock);
        m_bPosted = false;
    }
    // The next item; false when none is left.
    bool Take(T* item) {
        CWin32AutoLock lock(&m_lock);
        if (m_items.empty())
            return false;
        *item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    // What is left, once nothing adds any more.
    std::deque<T> TakeAll() {
        CWin32AutoLock lock(&m_lock);
        return std::exchange(m_items, {});
    }

private:
    CWin32CriticalSection m_lock;
    std::deque<T> m_items;
    bool m_bPosted = false;
};
