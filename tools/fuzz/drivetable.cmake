telvio_add_fuzzer(drivetable SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/drivetable_fuzz.cpp LIBS telvio_win32)
