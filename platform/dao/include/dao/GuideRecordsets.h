// The program-guide record-set library: one record set per guide table, each its own connection.
#pragma once

#include "dao/DatabaseConnection.h"
#include "dao/DatabaseRecordset.h"

// The connection is the first base, so it is built before the record set that keeps a reference to
// it and destroyed after it. The cast picks the constructor that takes a connection; a plain *this
// would match the deleted copy constructor equally well and be ambiguous.
#define TELVIO_GUIDE_RECORDSET(Class, table)                                                                           \
    class Class : public CDatabaseConnection, public CDatabaseRecordset {                                              \
    public:                                                                                                            \
        Class() : CDatabaseConnection(table), CDatabaseRecordset(static_cast<CDatabaseConnection&>(*this)) {}          \
        static constexpr const char* kTable = table;                                                                   \
    }

TELVIO_GUIDE_RECORDSET(CChannelTRecordset, "Channel");
TELVIO_GUIDE_RECORDSET(CEpisodeTRecordset, "Episode");
TELVIO_GUIDE_RECORDSET(CGenreRecordset, "Genre");
TELVIO_GUIDE_RECORDSET(CRatingRecordset, "Rating");
TELVIO_GUIDE_RECORDSET(CStationRecordset, "Station");
TELVIO_GUIDE_RECORDSET(CSubGenreRecordset, "SubGenre");
// The table name contains a space, which the class name does not show.
TELVIO_GUIDE_RECORDSET(CTimeSlotRecordset, "Time Slot");
TELVIO_GUIDE_RECORDSET(CThemeRecordset, "Theme");

#undef TELVIO_GUIDE_RECORDSET
