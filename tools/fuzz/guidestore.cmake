telvio_add_fuzzer(guidestore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guidestore_fuzz.cpp LIBS telvio_dao)
