/*
 * Turns the argument list into a CommandLine. One pass over the arguments collects values and
 * flags, while the locals single and script record which of two exclusive forms the switches
 * belong to. A switch of the other form, an unknown switch or a stray word ends the pass as
 * Invalid. Members filled before that point keep their values, so mode has to be looked at before
 * them.
 */
#include "app/CommandLine.h"

#include "platform/text/NoCase.h"

namespace kv::app {

namespace {

using kv::text::equalsNoCase;

// The first character left after removing every '-', upper-cased; 0 when none is left.
char switchLetter(std::string_view argument)
{
    // Just the first character after the dashes counts, so "-C", "--c" and "-Catalog" give 'C'
    // alike, whereas IsSwitch compares the whole argument.
    const std::size_t at = argument.find_first_not_of('-');
    return at == std::string_view::npos ? 0 : kv::text::upperNoCase(argument.substr(at, 1)).front();
}

}  // namespace

const std::string_view kUsageText =
    "Usage 1:  Kelvane.exe -C <Catalog> -P <Path> -R <Revision> [-K] [-S]\n\n"
    " -C <Catalog>   Catalog number of target device. Run Kelvane.\n"
    "                to see list of installed catalog numbers.\n"
    " -P <Path>      Communication path to target device.\n"
    " -R <Revision>  Revision of firmware to update target device to.\n"
    " -K             Skip if firmware revisions match (optional).\n"
    " -S             Run in silent mode (optional).\n\n"
    "Usage 2: Kelvane.exe -F <Filename>\n"
    " -F <Filename>  Full path name to script file where target devices\n"
    "                and options are specified.\n\n"
    "Usage 3: Kelvane.exe -?\n"
    " -?             Displays this help information.";

bool IsSwitch(std::string_view argument)
{
    for (std::string_view s : {"-S", "-K", "-C", "-R", "-P", "-T", "-?"})
        if (equalsNoCase(argument, s))
            return true;
    return false;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    if (arguments.empty())
        return line;
    // A lone "-?" asks for the usage screen; as a further switch its '?' falls to the default case
    // below and is invalid.
    if (arguments.size() == 1 && arguments[0] == "-?") {
        line.mode = CommandLine::Mode::Usage;
        return line;
    }

    bool single = false;
    bool script = false;
    bool invalid = false;
    // The value of -C, -R or -F: the next argument unless it is a switch.
    auto takeValue = [&](size_t& i, std::string& value) {
        // Steps i onto the value it takes, so that the loop does not read it as a switch. Without
        // a value the member stays empty and nothing is reported: "-C -R 5" gives an empty catalog
        // and the revision "5".
        if (i + 1 < arguments.size() && !IsSwitch(arguments[i + 1]))
            value = arguments[++i];
    };

    for (size_t i = 0; i < arguments.size() && !invalid; ++i) {
        const std::string& arg = arguments[i];
        if (arg.empty() || arg[0] != '-') {
            invalid = true;
            break;
        }
        switch (switchLetter(arg)) {
        case 'C':
        case 'R':
            if (script) {
                invalid = true;
                break;
            }
            single = true;
            takeValue(i, switchLetter(arg) == 'C' ? line.catalog : line.revision);
            break;
        case 'P':
            if (script) {
                invalid = true;
                break;
            }
            single = true;
            // A path may arrive as several arguments, which are gathered until -S, -K, -C, -R or
            // the end of the line. "-P AB 1 -K" gives the path "AB 1 " and leaves -K to the outer
            // loop.
            while (i + 1 < arguments.size()) {
                const std::string& next = arguments[i + 1];
                if (equalsNoCase(next, "-S") || equalsNoCase(next, "-K") || equalsNoCase(next, "-C") ||
                    equalsNoCase(next, "-R"))
                    break;
                ++i;
                if (equalsNoCase(next, "-P") || equalsNoCase(next, "-T")) {
                    invalid = true;
                    break;
                }
                line.path += next;
                line.path += ' ';
            }
            break;
        case 'K':
        case 'S':
            if (script) {
                invalid = true;
                break;
            }
            single = true;
            (switchLetter(arg) == 'K' ? line.skipWhenCurrent : line.silent) = true;
            break;
        case 'F':
            if (single) {
                invalid = true;
                break;
            }
            script = true;
            takeValue(i, line.scriptFile);
            break;
        default:
            invalid = true;
            break;
        }
    }

    if (invalid)
        line.mode = CommandLine::Mode::Invalid;
    else if (single)
        line.mode = CommandLine::Mode::SingleDevice;
    else if (script)
        line.mode = CommandLine::Mode::ScriptFile;
    else
        line.mode = CommandLine::Mode::Insufficient;
    return line;
}

}  // namespace kv::app
