// CExtensionRegistrationDoc: an empty document that exists so the shell knows the playlist file type.
#pragma once

#include "mfc/CDocument.h"

class CExtensionRegistrationDoc : public CDocument {
    DECLARE_DYNCREATE(CExtensionRegistrationDoc)

public:
    BOOL OnNewDocument() override;
};
