telvio_add_fuzzer(animate SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animate_fuzz.cpp LIBS telvio_user_animate telvio_windows telvio_testing)
