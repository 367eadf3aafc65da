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
