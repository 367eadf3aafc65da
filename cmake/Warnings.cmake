# Compiler warnings.
#
# GCC and Clang: -Wall -Wextra -Wpedantic -Wshadow -Wconversion on every target. A folder that
# does not build clean with one of them yet is named in kx_warnings_left_off() below, which
# turns that warning off again for the sources of that folder alone. MSVC: /W4.
# KX_WERROR makes every warning an error (-Werror, /WX).
option(KX_WERROR "Treat compiler warnings as errors" OFF)

if(MSVC)
    # The sources are UTF-8 (Chinese captions and messages among the string literals).
    add_compile_options(/W4 /utf-8 /permissive-)
    if(KX_WERROR)
        add_compile_options(/WX)
    endif()
else()
    add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Clang's -Wconversion also takes in -Wsign-conversion, which GCC leaves out for C++:
        # both compilers warn about the same conversions.
        add_compile_options(-Wno-sign-conversion)
    endif()
    if(KX_WERROR)
        add_compile_options(-Werror)
    endif()
endif()

# Every target defined in dir and below it.
function(kx_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kx_targets_below(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kx_warnings_left_off(FLAGS -Wno-... FOLDERS folder...): the flags go on the .cpp files under
# the folders (relative to the source tree), in whichever target compiles them. Called once
# every target is defined.
function(kx_warnings_left_off)
    cmake_parse_arguments(ARG "" "" "FLAGS;FOLDERS" ${ARGN})
    if(MSVC)
        return()
    endif()
    kx_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(sourceDir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE
                OUTPUT_VARIABLE absolute)
            cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE path)
            cmake_path(GET path PARENT_PATH folder)
            cmake_path(GET path EXTENSION LAST_ONLY extension)
            if(extension STREQUAL ".cpp" AND folder IN_LIST ARG_FOLDERS)
                set_property(SOURCE ${absolute} TARGET_DIRECTORY ${target} APPEND
                    PROPERTY COMPILE_OPTIONS ${ARG_FLAGS})
            endif()
        endforeach()
    endforeach()
endfunction()
