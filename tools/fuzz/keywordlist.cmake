telvio_add_fuzzer(keywordlist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keywordlist_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tv/captions/KeywordList.cpp LIBS telvio_framework)
target_include_directories(fuzz_keywordlist PRIVATE ${CMAKE_SOURCE_DIR}/tv/captions)
