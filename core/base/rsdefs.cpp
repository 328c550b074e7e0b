#include "core/base/rsdefs.h"
