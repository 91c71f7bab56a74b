/*
 * Keeps run-time class records and a shared list of registered classes, so that objects can be
 * type-checked, created and found by name. A registration object adds its class when constructed
 * and removes it when destroyed; both steps and the name lookup hold the same mutex. Kind and
 * serialization checks start from the record GetRuntimeClass returns.
 */
#include "mfc/CObject.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Built on first use, so static registration objects in other source files find it ready whatever
// the initialization order.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<CRuntimeClass*>& Registry() {
    static std::vector<CRuntimeClass*> classes;
    return classes;
}

CRuntimeClassRegistration registerCObject(RUNTIME_CLASS(CObject));

} // namespace

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Follows the base links up to the root. A class counts as derived from itself, and a null
// argument matches nothing.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* pClass = this; pClass; pClass = pClass->m_pBaseClass) {
        if (pClass == pBaseClass)
            return TRUE;
    }
    return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
    if (!lpszClassName)
        return nullptr;
    std::lock_guard lock(RegistryMutex());
    // The newest registration wins, so a module loaded later can stand in for an unloaded one.
    for (auto it = Registry().rbegin(); it != Registry().rend(); ++it) {
        if (std::strcmp((*it)->m_lpszClassName, lpszClassName) == 0)
            return *it;
    }
    return nullptr;
}

CRuntimeClassRegistration::CRuntimeClassRegistration(CRuntimeClass* pClass) : m_pClass(pClass) {
    std::lock_guard lock(RegistryMutex());
    Registry().push_back(pClass);
}

CRuntimeClassRegistration::~CRuntimeClassRegistration() {
    std::lock_guard lock(RegistryMutex());
    auto& classes = Registry();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        // Only the first match is erased, so a class registered twice keeps one entry.
        if (*it == m_pClass) {
            classes.erase(it);
            break;
        }
    }
}

CRuntimeClass* CObject::GetRuntimeClass() const {
    return RUNTIME_CLASS(CObject);
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CObject::IsSerializable() const {
    // Schema 0xFFFF marks a class that can't be serialized, as in CObject's own record.
    return GetRuntimeClass()->m_wSchema != 0xFFFF;
}

void CObject::Serialize(CArchive&) {}
