telvio_add_fuzzer(mpegaudio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpegaudio_fuzz.cpp LIBS telvio_codeckit_mpegaudio)
