// The rastrum command line: info, convert, resize.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: rastrum info|convert|resize ...\n");
        return 2;
    }
    std::fprintf(stderr, "rastrum: unknown command '%s'\n", argv[1]);
    return 2;
}
