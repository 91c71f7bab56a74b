// A persisted setting: one value of type T bound to a registry key and a value name.
//
// Construction loads the stored value: from the primary hive, else from the fallback hive, else the default.
// Saving always writes to the primary hive. An assignment takes the new value and saves it at once (a failed
// save is traced, and the destructor tries again). Only the user-interface thread uses these.
//
// Stored forms: unsigned long as REG_DWORD, CString as REG_SZ (text and terminating zero), every other type
// as REG_BINARY of its exact size (RegistryStoredForm). A load checks the type and the exact length.
#pragma once

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/RegistryStoredForm.h"

#include "mfc/CString.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>
#include <vector>

template <class T> class CRegistryPersistence {
    static constexpr bool kText = std::is_same_v<T, CString>;

public:
    CRegistryPersistence(HKEY primary, HKEY fallback, const CString& key, const CString& valueName,
                         const T& defaultValue)
        : m_hive(primary), m_key(key), m_valueName(valueName), m_value() {
        try {
            Load();
        } catch (const CRegistryPersistenceException&) {
            if (!fallback) {
                m_value = defaultValue;
                return;
            }
            m_hive = fallback;
            try {
                Load();
            } catch (const CRegistryPersistenceException&) {
                m_value = defaultValue;
            } catch (...) {
                m_hive = primary;
                throw;
            }
            m_hive = primary;
        }
    }

    CRegistryPersistence(HKEY hive, const CString& key, const CString& valueName, const T& defaultValue)
        : m_hive(hive), m_key(key), m_valueName(valueName), m_value() {
        try {
            Load();
        } catch (const CRegistryPersistenceException&) {
            m_value = defaultValue;
        }
    }

    // Unbound: no hive, no key, empty text; bind it by copy-assigning a bound object.
    CRegistryPersistence() requires kText : m_hive(nullptr) {}

    // Writes the value to the primary hive; a failure is traced, never thrown. Under KeepStoreUnlessChanged, a
    // value this process has not changed is written only when the primary hive holds none.
    virtual ~CRegistryPersistence() {
        if (!m_hive)
            return;
        if (m_bKeepStoreUnlessChanged && !IsChanged()) {
            try {
                Load();
                return;
            } catch (...) {
            }
        }
        try {
            Save(false);
        } catch (...) {
            TRACE_ERROR("CRegistryPersistence::~CRegistryPersistence -> Error saving\n");
        }
    }

    CRegistryPersistence(const CRegistryPersistence&) = delete;

    // For a value that another process may change while this one runs: the end of this object no longer writes
    // back a value it only read (that would put a stale copy over the other's change).
    void KeepStoreUnlessChanged() {
        m_bKeepStoreUnlessChanged = true;
        m_known = Known(m_value);
    }
    // The held value differs from what was last loaded or saved (or from the value taken at construction).
    bool IsChanged() const { return Known(m_value) != m_known; }

    // Rebinds: saves this object's value if it is bound, then takes the other's binding and text.
    CRegistryPersistence& operator=(const CRegistryPersistence& other) requires kText {
        if (this == &other)
            return *this;
        SaveHeld();
        m_hive = other.m_hive;
        m_key = other.m_key;
        m_valueName = other.m_valueName;
        m_value = other.m_value;
        return *this;
    }

    // Holds the new value and saves it.
    T& operator=(const T& value) {
        m_value = value;
        SaveHeld();
        return m_value;
    }

    // Reading or writing through these does not touch the registry; the next save writes what is held.
    operator T&() { return m_value; }
    operator const T&() const { return m_value; }

    // Reads the stored value; throws CRegistryPersistenceException when there is none of the expected type and
    // length (the held value is then left as it was).
    void Load() {
        if (!m_hive) {
            TRACE_ERROR("%s", LoadUnboundText());
            throw CRegistryPersistenceException();
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(m_hive, m_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
            throw CRegistryPersistenceException();
        bool loaded;
        if constexpr (kText)
            loaded = LoadText(key);
        else
            loaded = LoadBinary(key);
        RegCloseKey(key);
        if (!loaded)
            throw CRegistryPersistenceException();
        m_known = Known(m_value);
    }

    // Writes the held value to the primary hive; flush also flushes the key.
    void Save(bool flush) {
        if (!m_hive) {
            TRACE_ERROR("%s", SaveUnboundText());
            throw CRegistryPersistenceException();
        }
        HKEY key = nullptr;
        bool saved = RegCreateKeyExA(m_hive, m_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                     nullptr) == ERROR_SUCCESS;
        if (saved) {
            if constexpr (kText) {
                const DWORD size = static_cast<DWORD>(m_value.GetLength()) + 1;
                saved = RegSetValueExA(key, m_valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(LPCTSTR(m_value)),
                                       size) == ERROR_SUCCESS;
            } else {
                BYTE data[Form::kSize];
                saved = Form::Encode(m_value, data) &&
                        RegSetValueExA(key, m_valueName, 0, Form::kType, data, Form::kSize) == ERROR_SUCCESS;
            }
            if (saved && flush)
                saved = RegFlushKey(key) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
        if (!saved) {
            TRACE_ERROR("%s", SaveErrorText());
            throw CRegistryPersistenceException();
        }
        m_known = Known(m_value);
    }

private:
    using Form = std::conditional_t<kText, RegistryStoredForm<BYTE>, RegistryStoredForm<T>>;

    static const char* LoadUnboundText() {
        if constexpr (kText)
            return "CRegistryPersistence <CString>::Load -> Trying to load a non-intialized object\n";
        else
            return Form::kLoadUnbound;
    }
    static const char* SaveUnboundText() {
        if constexpr (kText)
            return "CRegistryPersistence <CString>::Save -> Trying to save a non-intialized object\n";
        else
            return Form::kSaveUnbound;
    }
    static const char* SaveErrorText() {
        if constexpr (kText)
            return "CRegistryPersistence<CString>::Save -> Error writing to registry\n";
        else
            return Form::kSaveError;
    }

    void SaveHeld() {
        if (!m_hive)
            return;
        try {
            Save(false);
        } catch (...) {
            TRACE_ERROR("CRegistryPersistence::operator= -> Error saving\n");
        }
    }

    bool LoadBinary(HKEY key) {
        BYTE data[Form::kSize];
        DWORD type = 0;
        DWORD size = Form::kSize;
        if (RegQueryValueExA(key, m_valueName, nullptr, &type, data, &size) != ERROR_SUCCESS)
            return false;
        if (type != Form::kType || size != Form::kSize)
            return false;
        T value = m_value;
        if (!Form::Decode(data, value))
            return false;
        m_value = value;
        return true;
    }

    // The text is read whole, however long; it ends at its first zero, so a value stored without a
    // terminating zero reads correctly too.
    bool LoadText(HKEY key) {
        std::vector<BYTE> data(260);
        for (;;) {
            std::fill(data.begin(), data.end(), BYTE(0));
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(data.size()) - 1; // keeps one zero after whatever is read
            const LONG rc = RegQueryValueExA(key, m_valueName, nullptr, &type, data.data(), &size);
            if (rc == ERROR_MORE_DATA) {
                data.resize(static_cast<size_t>(size) + 1);
                continue;
            }
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                return false;
            m_value = reinterpret_cast<const char*>(data.data());
            return true;
        }
    }

    // A value as its stored bytes, for telling whether it changed.
    static std::vector<BYTE> Known(const T& value) {
        if constexpr (kText) {
            const char* text = value;
            return std::vector<BYTE>(text, text + value.GetLength());
        } else {
            std::vector<BYTE> data(Form::kSize);
            if (!Form::Encode(value, data.data()))
                data.clear();
            return data;
        }
    }

    HKEY m_hive;
    CString m_key;
    CString m_valueName;
    T m_value;
    std::vector<BYTE> m_known;
    bool m_bKeepStoreUnlessChanged = false;
};
