// The rastrum command line: info, formats, convert, resize.
//
// Exit status: 0 success, 1 a file could not be read or written (the other
// files are still done), 2 bad usage, 130 interrupted (nothing half-written
// is left). Notes on what a conversion loses go to
// standard error and do not change the status.
#include "core/base/rsversion.h"
#include "tools/rscliargs.h"
#include "tools/rscliconvert.h"
#include "tools/rscliinfo.h"
#include "tools/rsclipicture.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace rastrumcli;

namespace {

// Turns the command line into one call of a command function, and whatever that call throws into a
// message and an exit status. main answers an empty command line, a leading help option and a
// leading version option itself; otherwise it splits off the first word and hands the rest to
// Dispatch. Failures come back as exceptions, and main's handlers are the one place where they
// become text and a status. Help that was asked for goes to standard output through PrintHelp,
// while the reminder after a usage error goes to standard error through PrintUsage.
const char* const kUsage = "usage: rastrum info [--json] FILE...\n"
                           "       rastrum formats [--json]\n"
                           "       rastrum convert [OPTIONS] IN OUT | IN... FOLDER\n"
                           "       rastrum resize --size SIZE [--filter NAME] [OPTIONS] IN OUT | IN... FOLDER\n"
                           "       rastrum help [COMMAND] | --help | --version\n";

// Printed after kUsage in the general help; a usage error shows kUsage without this longer text.
const char* const kToolHelp =
    "Reads, describes, converts and resizes pictures, keeping what the target format can hold.\n"
    "\n"
    "Commands:\n"
    "  info      what files say about themselves (size, pixel format, profile, resolution ...)\n"
    "  formats   the formats this build reads and writes\n"
    "  convert   write pictures in another format\n"
    "  resize    write pictures at another size\n"
    "\n"
    "'rastrum COMMAND --help' tells more. A file name '-' is standard input or output; a\n"
    "prefix names the format: 'png:-', 'jpg:photo.dat'.\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 bad usage,\n"
    "130 interrupted (no half-written file is left).\n";

// Shared by the help of convert and resize. It is passed to printf as an argument, not as the
// format, so a percent sign added here must not be doubled.
const char* const kOutputOptions =
    "  --index K      frame or page K of the input (0, the first, by default); without it a\n"
    "                 TIFF of several pages written as TIFF keeps them all\n"
    "  --quality Q    JPEG quality 1 to 100 (default: the source's when it is a JPEG, else 80)\n"
    "  --format FMT   output format (png, jpg, bmp, ...); in a folder the default is the input's\n"
    "  --auto-orient  turn the pixels upright by the EXIF orientation\n"
    "  --progress     show the progress bar even when standard error is not a terminal\n"
    "  -q, --quiet    no progress bar, no notes on what is lost\n"
    "\n"
    "With several inputs (or a folder as the last argument) each input is written into the\n"
    "folder under its own name. Alpha, 16-bit samples, the ICC profile, EXIF, XMP, texts and\n"
    "the resolution are kept where the output format holds them; one line on standard error\n"
    "names what it cannot hold.\n";

// An empty or unknown name falls through to the general help, so a new command needs a branch
// here, in PrintUsage, in Dispatch and in the names that "help" accepts.
void PrintHelp(const std::string& command)
{
    if (command == "info") {
        std::printf("usage: rastrum info [--json] FILE...\n\n"
                    "Describes each file from its header, without decoding the picture: size, pixel format,\n"
                    "alpha, colour space, orientation, ICC profile, compression, resolution and, for JPEG,\n"
                    "the estimated quality. One line per file; --json gives one JSON object per line, with\n"
                    "null for what the file does not say.\n");
    } else if (command == "formats") {
        std::printf("usage: rastrum formats [--json]\n\n"
                    "Lists the formats this build reads (r) and writes (w), with their extensions.\n");
    } else if (command == "convert") {
        std::printf("usage: rastrum convert [OPTIONS] IN OUT\n"
                    "       rastrum convert [OPTIONS] IN... FOLDER\n\n"
                    "Writes the picture in the format of OUT's extension (or prefix, or --format).\n\n%s",
            kOutputOptions);
    } else if (command == "resize") {
        // This text is a printf format, hence "50%%" for a printed "50%". The two %s take the
        // filter names first and the shared options second. The string FilterNames returns lives
        // until printf is done, so its c_str() stays valid.
        std::printf("usage: rastrum resize --size SIZE [--filter NAME] [OPTIONS] IN OUT\n"
                    "       rastrum resize --size SIZE [--filter NAME] [OPTIONS] IN... FOLDER\n\n"
                    "SIZE: 400x300 fits within 400 x 300 keeping the aspect ratio; 400x or x300 sets one\n"
                    "side; 50%% scales; a trailing '!' gives exactly that size, '>' only shrinks.\n"
                    "  --filter NAME  resampling filter (default lanczos3): %s\n%s",
            FilterNames().c_str(), kOutputOptions);
    } else {
        std::printf("%s\n%s", kUsage, kToolHelp);
    }
}

// Takes the command named in the TUsageError; an empty one means the mistake belongs to no single
// command and gives the usage of the whole tool.
void PrintUsage(const std::string& command)
{
    if (command == "info") {
        std::fputs("usage: rastrum info [--json] FILE...\n", stderr);
    } else if (command == "formats") {
        std::fputs("usage: rastrum formats [--json]\n", stderr);
    } else if (command == "convert") {
        std::fputs("usage: rastrum convert [OPTIONS] IN OUT | IN... FOLDER\n", stderr);
    } else if (command == "resize") {
        std::fputs("usage: rastrum resize --size SIZE [--filter NAME] [OPTIONS] IN OUT | IN... FOLDER\n", stderr);
    } else {
        std::fputs(kUsage, stderr);
    }
    // The blank is added only after a command name: "convert" gives 'rastrum convert --help' and
    // an empty name gives 'rastrum --help'.
    std::fprintf(stderr, "'rastrum %s--help' tells more.\n", command.empty() ? "" : (command + " ").c_str());
}

// The args no longer hold the command word itself. The returned number becomes the exit status of
// the program; a word that matches no command leaves by exception instead.
int Dispatch(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "info") return InfoCommand(args);
    if (command == "formats") return FormatsCommand(args);
    if (command == "convert") return ConvertCommand(args);
    if (command == "resize") return ResizeCommand(args);
    if (command == "help") {
        if (args.size() > 1) throw TUsageError{"help: one command at most", ""};
        const std::string about = args.empty() ? "" : args[0];
        // Checked here because PrintHelp would quietly show the general text for a misspelt name.
        // The empty Command in the error makes main print the general usage.
        if (!about.empty() && about != "info" && about != "formats" && about != "convert" && about != "resize")
            throw TUsageError{"help: unknown command '" + about + "'", ""};
        PrintHelp(about);
        return 0;
    }
    throw TUsageError{"unknown command '" + command + "'", ""};
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Looks at the first word only. In "rastrum info --help" the first word is the command, so the
    // option is passed on with the other arguments.
    if (args[0] == "--help" || args[0] == "-h") {
        PrintHelp("");
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("rastrum %s\n", RASTRUM_VERSION);
        return 0;
    }
    // A copy, not a reference: the erase below shifts the arguments down, and a reference would
    // then name the argument after the command.
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        // Both calls stand inside the try, so what they throw is reported like a failure of the
        // command, and both are done before any command starts.
        InitToolSettings();
        CatchInterrupts();
        return Dispatch(command, args);
    } catch (const TInterrupted&) {
        std::fputs("rastrum: interrupted\n", stderr);
        // 128 plus 2, the number of SIGINT, which is how shells report a program ended by Ctrl+C.
        return 130;
    } catch (const THelpRequest& h) {
        // A request for help made deeper in a command arrives as an exception but is no failure,
        // hence standard output and status 0.
        PrintHelp(h.Command);
        return 0;
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "rastrum: %s\n", e.Message.c_str());
        PrintUsage(e.Command);
        return 2;
    } catch (const TFileError& e) {
        std::fprintf(stderr, "rastrum: %s: %s\n", e.File.c_str(), e.Reason.c_str());
        return 1;
    } catch (const std::exception& e) {
        // The last handler, for standard exceptions that none of the handlers above took; it has
        // no file name to show, only the text of the exception.
        std::fprintf(stderr, "rastrum: %s\n", e.what());
        return 1;
    }
}
