// Forced into every translation unit of the core library. The core builds
// without Qt: a unit compiled with Qt's module definitions stops here; a Qt
// header included by any path is caught by the compile launcher
// (cmake/rsnoqt-compile.sh).
#pragma once
#if defined(QT_VERSION) || defined(QT_CORE_LIB) || defined(QT_GUI_LIB) || defined(QT_WIDGETS_LIB)
#error "rastrum_core must not use Qt"
#endif
