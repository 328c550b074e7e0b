#include "core/rsdefs.h"
