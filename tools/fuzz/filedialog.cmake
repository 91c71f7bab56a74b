telvio_add_fuzzer(filedialog SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filedialog_fuzz.cpp LIBS telvio_shell telvio_user)
