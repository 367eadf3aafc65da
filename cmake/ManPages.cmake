# Manual pages, made at build time by help2man from each program's --help and --version, and
# the bash completion; both installed with the programs. Without help2man (Debian: help2man)
# the pages are left out with a warning.
find_program(KX_HELP2MAN help2man)
if(NOT KX_HELP2MAN)
    message(WARNING "help2man not found: the manual pages are not built")
else()
    set(kx_man_pages)
    # name, one-line description, extra help2man options
    function(kx_man_page target description)
        set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
        add_custom_command(OUTPUT ${page} ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${KX_HELP2MAN} --no-info --no-discard-stderr --section=1
                "--name=${description}" ${ARGN} --output=${page} $<TARGET_FILE:${target}>
            # Installed compressed, as Debian keeps its pages (no name or time in the header,
            # so that the same page gives the same bytes).
            COMMAND gzip -9nkf ${page}
            DEPENDS ${target}
            COMMENT "Manual page ${target}.1"
            VERBATIM)
        set(kx_man_pages ${kx_man_pages} ${page}.gz PARENT_SCOPE)
    endfunction()
    if(TARGET kxcli)
        kx_man_page(kxcli "the Korvex200QTS gang programmer host without a window")
    endif()
    if(TARGET kxsim)
        kx_man_page(kxsim "simulated Korvex200QTS programmer units on pseudo-terminals")
    endif()
    # kxfwpack's --version names the firmware's version text, not the program's.
    kx_man_page(kxfwpack "pack a raw programmer firmware image into a firmware file"
        --version-string=${PROJECT_VERSION})
    if(TARGET korvex200qts)
        kx_man_page(korvex200qts "the Korvex200QTS gang programmer window")
    endif()
    add_custom_target(kx_man_pages ALL DEPENDS ${kx_man_pages})
    include(GNUInstallDirs)
    install(FILES ${kx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# bash-completion loads a command's completion from the file of its name: one file serves all.
include(GNUInstallDirs)
foreach(program kxcli kxsim kxfwpack korvex200qts)
    install(FILES ${PROJECT_SOURCE_DIR}/data/completion/kxcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# The pages and the completion as installed: each page renders and names every option its
# program's --help lists, and the completion offers them (a scratch prefix, no root needed).
if(KX_HELP2MAN AND KX_TESTS AND NOT KX_FUZZ)
    add_test(NAME package_install_tree
        COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check-install-tree ${CMAKE_BINARY_DIR})
    set_tests_properties(package_install_tree PROPERTIES LABELS package TIMEOUT 120)
endif()
