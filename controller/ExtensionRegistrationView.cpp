/*
 * Gives the framework the runtime class it creates the view from.
 */
#include "ExtensionRegistrationView.h"

IMPLEMENT_DYNCREATE(CExtensionRegistrationView, CView)

void CExtensionRegistrationView::OnDraw(CDC*) {}
