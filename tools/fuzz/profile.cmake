telvio_add_fuzzer(profile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/profile_fuzz.cpp LIBS telvio_win32)
