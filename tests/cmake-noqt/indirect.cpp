/*
 * Names no Qt header itself; one arrives through indirect.h.
 */
#include "indirect.h"
int RSProbe()
{
    return 1;
}
