// Forced into every translation unit of the core library: the core must build
// without Qt, so any Qt header pulled in (directly or through another header)
// stops the build here.
#pragma once
#if defined(QT_VERSION) || defined(QT_CORE_LIB) || defined(QT_GUI_LIB) || defined(QT_WIDGETS_LIB)
#error "rastrum_core must not use Qt"
#endif
