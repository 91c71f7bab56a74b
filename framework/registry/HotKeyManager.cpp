/*
 * Loads the hot-key codes, registers with the system those that name a key, and unregisters them
 * on destruction. m_codes owns the values and m_hotKeys maps each identifier to its element, which
 * is how the later calls find a code. The owner's window should exist before construction and
 * outlast this object, because a registration is tied to the window handle.
 */
#include "registry/HotKeyManager.h"

#include "core/LogError.h"

#include "mfc/CWnd.h"

namespace {

constexpr int kHotKeyCount = 14;
const char kPropertiesKey[] = "Software\\Vorkel\\Telvio\\Properties";

UINT KeyPart(unsigned long code) {
    return static_cast<UINT>(code & 0xFFFF);
}

// The hot-key control's flags as RegisterHotKey wants them; the extended-key flag has no counterpart.
UINT ConvertModifiers(unsigned long code) {
    // The two flag sets number their bits differently, so they are mapped one by one. Code 0x10070
    // has key 0x70 (F1) and flag 1, HOTKEYF_SHIFT, which becomes MOD_SHIFT, 4; passed on unmapped,
    // 1 would mean MOD_ALT.
    const unsigned long flags = (code >> 16) & 0xFF;
    UINT modifiers = 0;
    if (flags & HOTKEYF_SHIFT)
        modifiers |= MOD_SHIFT;
    if (flags & HOTKEYF_CONTROL)
        modifiers |= MOD_CONTROL;
    if (flags & HOTKEYF_ALT)
        modifiers |= MOD_ALT;
    return modifiers;
}

} // namespace

CHotKeyManager::CHotKeyManager(CWnd* owner) : m_owner(owner) {
    TRACE_CALL("CHotKeyManager::CHotKeyManager\n");
    for (int id = 1; id <= kHotKeyCount; ++id) {
        CString name;
        name.Format("Hotkey%d", id);
        // A deque never moves its elements when it grows at the end, so the pointers kept in
        // m_hotKeys stay valid.
        m_codes.emplace_back(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPropertiesKey, name, 0ul);
        m_hotKeys[id] = &m_codes.back();
    }
    const HWND hwnd = OwnerWindow();
    for (const auto& [id, value] : m_hotKeys) {
        const unsigned long code = *value;
        if (KeyPart(code) == 0)
            continue;
        if (!RegisterHotKey(hwnd, id, ConvertModifiers(code), KeyPart(code)))
            TRACE_ERROR("CHotKeyManager: RegisterHotKey failed.\n");
    }
}

CHotKeyManager::~CHotKeyManager() {
    TRACE_CALL("CHotKeyManager::~CHotKeyManager\n");
    const HWND hwnd = OwnerWindow();
    for (const auto& [id, value] : m_hotKeys) {
        const unsigned long code = *value;
        if (KeyPart(code) == 0)
            continue;
        if (!UnregisterHotKey(hwnd, id))
            TRACE_ERROR("CHotKeyManager: UnregisterHotKey failed.\n");
    }
}

unsigned long CHotKeyManager::GetHotKeyCode(int id) {
    TRACE_CALL("CHotKeyManager::GetHotKeyCode\n");
    auto it = m_hotKeys.find(id);
    return it == m_hotKeys.end() ? 0 : static_cast<unsigned long&>(*it->second);
}

void CHotKeyManager::SetHotKeyCodes(int id, unsigned long code) {
    TRACE_CALL("CHotKeyManager::SetHotKeyCodes\n");
    auto it = m_hotKeys.find(id);
    if (it == m_hotKeys.end())
        return;
    // Changes the held value only, without the registry write of an assignment. The code is kept
    // even if registering it fails below.
    static_cast<unsigned long&>(*it->second) = code;
    const HWND hwnd = OwnerWindow();
    if (KeyPart(code) != 0) {
        if (!RegisterHotKey(hwnd, id, ConvertModifiers(code), KeyPart(code)))
            TRACE_ERROR("CHotKeyManager: RegisterHotKey failed in SetHotKeyCodes.\n");
        return;
    }
    if (!UnregisterHotKey(hwnd, id))
        TRACE_ERROR("CHotKeyManager: UnregisterHotKey failed in SetHotKeyCodes.\n");
}

// With a null handle, RegisterHotKey posts WM_HOTKEY to the calling thread's queue instead of a
// window.
HWND CHotKeyManager::OwnerWindow() const {
    return m_owner ? m_owner->GetSafeHwnd() : nullptr;
}
