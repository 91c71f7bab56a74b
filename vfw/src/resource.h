// Resource identifiers of VTVCAP32.
#pragma once

#define IDS_VCAPDRIVERNAME 16
