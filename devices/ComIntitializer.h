// CComIntitializer: COM initialised on the thread for the lifetime of the object that contains it.
#pragma once

class CComIntitializer {
public:
    // Throws CComIntitializerException when COM cannot be initialised (already initialised is success).
    CComIntitializer();
    ~CComIntitializer();
    CComIntitializer(const CComIntitializer&) = delete;
    CComIntitializer& operator=(const CComIntitializer&) = delete;
};
