// CExtensionRegistrationView: the view of the playlist file type's document; it draws nothing.
#pragma once

#include "mfc/CView.h"

class CExtensionRegistrationView : public CView {
    DECLARE_DYNCREATE(CExtensionRegistrationView)

public:
    void OnDraw(CDC* pDC) override;
};
