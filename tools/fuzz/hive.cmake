telvio_add_fuzzer(hive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hive_fuzz.cpp LIBS telvio_win32)
