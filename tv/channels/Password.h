// The one channel-lock password, kept in the machine hive as the value "TPL Registration" under the key the
// owner gives. Only a salted Argon2id hash of the password is ever held or stored; a value of the older
// reversible form is read once, hashed and written back at once. Used on the user-interface thread only.
#pragma once

#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

#include <cstddef>

class CPassword {
public:
    static constexpr int kMaxLength = 10;

    explicit CPassword(const CString& key);
    // Writes the stored form (the hash, or the empty string when there is no password).
    virtual ~CPassword();

    CPassword(const CPassword&) = delete;
    CPassword& operator=(const CPassword&) = delete;

    // True also while the stored value is damaged: locked channels stay locked.
    bool PasswordExists() const;
    // The stored value could be read as neither a hash nor the older form. Nothing then matches it, removing the
    // password is refused, and it stays stored as it is until a new password replaces it.
    bool IsDamaged() const { return m_damaged; }
    // What the user is told of a damaged stored password and how to set a new one.
    static const char* DamagedText();
    // Its first 10 characters become the password; an empty text removes it (not while the stored value is
    // damaged). It reaches the registry when the store is destroyed.
    void ChangePassword(const CString& password);
    // Exact, case-sensitive; the verified mark takes the result.
    bool VerifyPassword(const CString& password);
    // The same comparison without touching the verified mark; with no password only the empty text matches.
    bool MatchesPassword(const CString& password) const;
    bool IsVerified() const { return m_verified != 0; }
    void ClearVerified() { m_verified = 0; }

    // The hash cost of new passwords: libsodium's interactive limits unless set (tests set the minimum).
    static void SetHashCost(unsigned long long opsLimit, size_t memLimit);

private:
    static bool IsHash(const CString& stored);
    static bool Hash(const CString& password, CString& hash);
    static CString DecodeOldForm(const CString& stored);

    int m_verified = 0;
    bool m_damaged = false;
    CRegistryPersistence<CString> m_password; // the hash
};
