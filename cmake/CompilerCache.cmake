# Compiles through ccache when it is installed; builds plainly without it.
#
# The cache lives in the user's default ccache folder, so every clone of the project shares it. Paths inside
# the source folder are hashed relative to it and the build folder is not hashed, so a clone at another path
# hits what an earlier clone stored. Debug information and __FILE__ name the source folder as ".", which keeps
# the objects identical across clones. The sloppiness settings are the ones ccache needs for precompiled headers,
# whose sums the holders of the test programs' headers write (cmake/Telvio.cmake).
option(TELVIO_CCACHE "Compile through ccache when it is installed" ON)
if(TELVIO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(TELVIO_CCACHE_PROGRAM ccache)
    if(TELVIO_CCACHE_PROGRAM)
        set(_telvio_launcher
            ${CMAKE_COMMAND} -E env
            CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
            CCACHE_NOHASHDIR=1
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            CCACHE_PCH_EXTSUM=1
            ${TELVIO_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${_telvio_launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${_telvio_launcher})
        add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
        message(STATUS "Compiler cache: ${TELVIO_CCACHE_PROGRAM}")
    endif()
endif()
