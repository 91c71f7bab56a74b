telvio_add_fuzzer(cutlist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cutlist_fuzz.cpp LIBS orvis_cutlist telvio_mfc)
