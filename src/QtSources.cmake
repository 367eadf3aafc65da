# Qt windows and dialogs (paths relative to src/). They build into kxgui, not the core.
set(KX_QT_SOURCES
    shell/KX2xQtsMain.cpp
    shell/KX2xQtsMain.h
    shell/KX2xQtsMain.ui
    shell/About.cpp
    shell/About.h
    shell/About.ui
    shell/resources.qrc
)
