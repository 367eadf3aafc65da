# Packages of the four programs with CPack: a Debian package on Linux (scripts/package),
# an NSIS installer and a ZIP on Windows (cpack in the Windows build after windeployqt has
# placed the Qt libraries, see docs/windows.md).
set(CPACK_PACKAGE_NAME korvex200qts)
set(CPACK_PACKAGE_VENDOR "Korvex200QTS")
set(CPACK_PACKAGE_CONTACT "Korvex200QTS host maintainers <maintainers@korvex200qts.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host program for the Korvex200QTS gang flash programmer")
set(CPACK_PACKAGE_DESCRIPTION
    "Drives up to eight Korvex200QTS programmer units over USB serial ports: loads object "
    "files, sends image and settings, runs blank check, erase, program and verify on all units "
    "in parallel and counts good and bad chips in stand-alone production. korvex200qts is the "
    "desktop window, kxcli the same without a window for production lines, kxsim simulates "
    "units and kxfwpack packs unit firmware.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Korvex200QTS)
set(CPACK_PACKAGE_EXECUTABLES korvex200qts Korvex200QTS)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_NSIS_DISPLAY_NAME Korvex200QTS)
    set(CPACK_NSIS_PACKAGE_NAME Korvex200QTS)
    set(CPACK_NSIS_INSTALLED_ICON_NAME bin/korvex200qts.exe)
    # kxcli from any console once installed.
    set(CPACK_NSIS_MODIFY_PATH ON)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvex200qts.invalid/")
    # The libraries the programs link (Qt 6 Core, Gui, Widgets, SerialPort, the C++ runtime)
    # come from dpkg-shlibdeps; Qt loads its platform plugins at run time, so those are
    # named here. The CJK font shows the window's Chinese captions.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
endif()

include(CPack)
