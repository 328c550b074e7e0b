/*
 * Builds from standard headers alone; the probe returns 2, the vector's size.
 */
#include <string>
#include <vector>
int RSProbeClean()
{
    return int(std::vector<std::string>(2).size());
}
