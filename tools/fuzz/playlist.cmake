telvio_add_fuzzer(playlist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playlist_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/recording/PlayList.cpp LIBS telvio_framework)
target_include_directories(fuzz_playlist PRIVATE ${CMAKE_SOURCE_DIR}/recording)
