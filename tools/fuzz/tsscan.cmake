telvio_add_fuzzer(tsscan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tsscan_fuzz.cpp LIBS lagsplit_scan telvio_codeckit_mpegps)
