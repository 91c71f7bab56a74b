// The item chosen in a popup menu: the menu's id, the item's id and its text.
#pragma once

#include "messaging/Message.h"

#include <afx.h>

class CMMenuSelectionMsg : public CMessage {
public:
    CMMenuSelectionMsg(int menuId, int itemId, const CString& text)
        : m_menuId(menuId), m_itemId(itemId), m_text(text) {}
    int GetMenuID() const { return m_menuId; }
    int GetItemID() const { return m_itemId; }
    const CString& GetItemText() const { return m_text; }

private:
    int m_menuId;
    int m_itemId;
    CString m_text;
};
