#pragma once
#include <qt6/QtCore/qtconfigmacros.h>
