// CObject and CRuntimeClass: run-time class information, dynamic creation and serialization.
//
//   class CClip : public CObject { DECLARE_SERIAL(CClip) ... };
//   IMPLEMENT_SERIAL(CClip, CObject, 1)
//
// Every class with IMPLEMENT_DYNAMIC/DYNCREATE/SERIAL is registered by name while its module is loaded, so an
// archive can create the objects it reads by the class names stored in it.
#pragma once

#include "win32/types.h"

// Gives a class a static descriptor holding its name, size, schema, factory and base, and lets
// objects be identified and created through it. A DECLARE_ macro adds the descriptor and its
// virtual getter to the class; the matching IMPLEMENT_ macro defines them and a static
// registration object that enters the descriptor in the by-name registry. A stored class name can
// then lead through FromName to a descriptor, and through CreateObject to a new object.
class CArchive;
class CObject;

// The top bit of a 32-bit schema, so it combines with a version number without disturbing it:
// VERSIONABLE_SCHEMA | 1 is 0x80000001.
#define VERSIONABLE_SCHEMA 0x80000000u

// An aggregate that TELVIO_IMPLEMENT_RUNTIMECLASS fills by position; reordering or inserting
// fields here means changing that initializer too.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema; // 0xFFFF when the class is not serializable
    CObject* (*m_pfnCreateObject)();
    // Only the base descriptor's address is stored, so it does not matter which of the two is
    // initialized first.
    CRuntimeClass* m_pBaseClass;

    // A new object of the class, or null when the class is not dynamically creatable.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
    // The registered class of that name, or null.
    static CRuntimeClass* FromName(LPCSTR lpszClassName);
};

// Keeps a class in the by-name registry while its module is loaded.
class CRuntimeClassRegistration {
public:
    explicit CRuntimeClassRegistration(CRuntimeClass* pClass);
    ~CRuntimeClassRegistration();
    // Not copyable, since a second object for the same class would run the destructor for it
    // twice.
    CRuntimeClassRegistration(const CRuntimeClassRegistration&) = delete;
    CRuntimeClassRegistration& operator=(const CRuntimeClassRegistration&) = delete;

private:
    CRuntimeClass* m_pClass;
};

class CObject {
public:
    static CRuntimeClass classCObject;

    virtual ~CObject() = default;
    // Derived classes lose their implicit copying as well, so they are handed around by pointer or
    // reference.
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Answers for the object's real class only if that class uses a DECLARE_ macro; otherwise the
    // nearest base that does is reported.
    virtual CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    BOOL IsSerializable() const;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const {}

protected:
    CObject() = default;
};

// Pastes the name onto "class", so RUNTIME_CLASS(CClip) is (&CClip::classCClip); the argument must
// be a plain, unqualified class name.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access at public, so members that follow it need their own specifier to be protected
// or private.
#define DECLARE_DYNAMIC(class_name)                                                                                    \
public:                                                                                                                \
    static CRuntimeClass class##class_name;                                                                            \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name)                                                                                  \
    DECLARE_DYNAMIC(class_name)                                                                                        \
    static CObject* CreateObject();

// The friend declaration also lets ar >> pOb be found through the class of the pointer wherever
// the class definition is visible.
#define DECLARE_SERIAL(class_name)                                                                                     \
    DECLARE_DYNCREATE(class_name)                                                                                      \
    friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

// Defines a static member, so it belongs in one source file per class, and the base needs a
// descriptor of its own. The registration object comes after the descriptor it points to.
#define TELVIO_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                                    \
    CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), wSchema, pfnNew, \
                                                   RUNTIME_CLASS(base_class_name)};                                    \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                                               \
        return RUNTIME_CLASS(class_name);                                                                              \
    }                                                                                                                  \
    static CRuntimeClassRegistration _telvio_register_##class_name(RUNTIME_CLASS(class_name));

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                                 \
    TELVIO_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

// Needs a default constructor and a class that is not abstract. The constructor may be protected,
// as CreateObject is a member; the caller gets a plain pointer from new.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                               \
    CObject* class_name::CreateObject() {                                                                              \
        return new class_name;                                                                                         \
    }                                                                                                                  \
    TELVIO_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

// The operator passes the class's descriptor to ReadObject as the class expected, and the
// static_cast itself checks nothing at run time. CArchive is only declared here, so a source file
// using this macro must include its full definition.
#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                                                         \
    CObject* class_name::CreateObject() {                                                                              \
        return new class_name;                                                                                         \
    }                                                                                                                  \
    TELVIO_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, class_name::CreateObject)                      \
    [[maybe_unused]] CArchive& operator>>(CArchive& ar, class_name*& pOb) {                                            \
        pOb = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));                                      \
        return ar;                                                                                                     \
    }
