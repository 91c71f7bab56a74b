// The fourteen system-wide hot keys of the program, registered for the window that receives WM_HOTKEY.
//
// A code is kept as the hot-key control builds it: bits 0 to 15 the virtual key (0: no hot key), bits 16 to
// 23 the control's modifier flags (HOTKEYF_SHIFT, HOTKEYF_CONTROL, HOTKEYF_ALT, HOTKEYF_EXT). The codes are
// "Hotkey1" to "Hotkey14" (REG_DWORD) under the properties key, identifiers 1 to 14.
#pragma once

#include "registry/RegistryPersistence.h"

#include <windows.h>

#include <deque>
#include <map>

class CWnd;

class CHotKeyManager {
public:
    // Loads the codes and registers every one that names a key; a combination that cannot be registered is
    // traced and skipped.
    explicit CHotKeyManager(CWnd* owner);
    // Unregisters the registered codes; every code is then written to the per-user hive.
    virtual ~CHotKeyManager();
    CHotKeyManager(const CHotKeyManager&) = delete;
    CHotKeyManager& operator=(const CHotKeyManager&) = delete;

    // The held code; 0 for an unknown identifier.
    unsigned long GetHotKeyCode(int id);
    // Holds the new code (written at destruction) and registers it in place of the old one, or unregisters the
    // identifier when the code names no key. An unknown identifier changes nothing.
    void SetHotKeyCodes(int id, unsigned long code);

private:
    HWND OwnerWindow() const;

    std::deque<CRegistryPersistence<unsigned long>> m_codes;
    std::map<int, CRegistryPersistence<unsigned long>*> m_hotKeys;
    CWnd* m_owner;
};
