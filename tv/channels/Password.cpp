#include "channels/Password.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <sodium.h>

#include <cstring>

namespace {

const char kValueName[] = "TPL Registration";
const char kHashPrefix[] = "$argon2id$";

// The older stored form was each character of the password (padded with line feeds to 10) XORed with this
// constant and complemented; it is only read, to turn such a value into a hash.
const char kOldFormConstant[] = "qvkemtrolb";

unsigned long long g_opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
size_t g_memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// The stored value is a secret (a hash, or the reversible older form): the trace names its length and form only.
void TraceDamaged(const CString& stored) {
    TRACE_ERROR("CPassword::CPassword -> Unreadable stored password (%d characters, %s); locked channels stay locked "
                "until a new password is set\n",
                stored.GetLength(),
                std::strncmp(stored, kHashPrefix, sizeof kHashPrefix - 1) == 0 ? "a damaged hash"
                                                                               : "neither a hash nor the older form");
}

} // namespace

CPassword::CPassword(const CString& key) : m_password(HKEY_LOCAL_MACHINE, key, kValueName, CString()) {
    if (sodium_init() < 0)
        TRACE_ERROR("CPassword::CPassword -> The hash library did not start\n");
    CString& stored = m_password;
    if (stored.IsEmpty())
        return;
    if (IsHash(stored)) {
        // A hash that the library cannot read verifies nothing.
        if (crypto_pwhash_str_needs_rehash(stored, g_opsLimit, g_memLimit) < 0) {
            TraceDamaged(stored);
            m_damaged = true;
        }
        return;
    }
    CString hash;
    const CString plain = stored.GetLength() == kMaxLength ? DecodeOldForm(stored) : CString();
    if (plain.IsEmpty() || !Hash(plain, hash)) {
        // Kept as it is: an emptied value would mean no password and unlock every locked channel.
        TraceDamaged(stored);
        m_damaged = true;
        return;
    }
    stored = hash;
    try {
        m_password.Save(true);
    } catch (const CRegistryPersistenceException&) {
        TRACE_ERROR("CPassword::CPassword -> Could not replace the stored password by its hash\n");
    }
}

CPassword::~CPassword() = default;

bool CPassword::PasswordExists() const {
    return !static_cast<const CString&>(m_password).IsEmpty();
}

void CPassword::ChangePassword(const CString& password) {
    CString& stored = m_password;
    if (password.IsEmpty()) {
        if (m_damaged) {
            TRACE_ERROR("CPassword::ChangePassword -> The damaged stored password is kept until a new one is set\n");
            return;
        }
        stored.Empty();
        return;
    }
    CString hash;
    if (!Hash(password.Left(kMaxLength), hash)) {
        TRACE_ERROR("CPassword::ChangePassword -> Could not hash the password\n");
        return;
    }
    stored = hash;
    m_damaged = false;
}

const char* CPassword::DamagedText() {
    return "The stored channel-lock password is damaged and cannot be checked, so locked channels stay locked. "
           "Set a new password with the password button of the TV panel; no old password is asked for.";
}

bool CPassword::VerifyPassword(const CString& password) {
    m_verified = MatchesPassword(password) ? 1 : 0;
    return m_verified != 0;
}

bool CPassword::MatchesPassword(const CString& password) const {
    const CString& stored = m_password;
    if (m_damaged)
        return false;
    if (stored.IsEmpty())
        return password.IsEmpty();
    if (password.IsEmpty() || password.GetLength() > kMaxLength)
        return false;
    return crypto_pwhash_str_verify(stored, password, static_cast<unsigned long long>(password.GetLength())) == 0;
}

void CPassword::SetHashCost(unsigned long long opsLimit, size_t memLimit) {
    g_opsLimit = opsLimit;
    g_memLimit = memLimit;
}

bool CPassword::IsHash(const CString& stored) {
    return std::strncmp(stored, kHashPrefix, sizeof kHashPrefix - 1) == 0;
}

bool CPassword::Hash(const CString& password, CString& hash) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password, static_cast<unsigned long long>(password.GetLength()), g_opsLimit,
                              g_memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    hash = out;
    sodium_memzero(out, sizeof out);
    return true;
}

// plain[i] = NOT stored[i] XOR constant[i]; the text ends at the first zero, and the line feeds that padded it
// go.
CString CPassword::DecodeOldForm(const CString& stored) {
    char plain[kMaxLength + 1] = {};
    for (int i = 0; i < kMaxLength; ++i)
        plain[i] =
            static_cast<char>(~static_cast<unsigned char>(stored[i]) ^ static_cast<unsigned char>(kOldFormConstant[i]));
    CString text(plain);
    text.Remove('\n');
    sodium_memzero(plain, sizeof plain);
    return text;
}
