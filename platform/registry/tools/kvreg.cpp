// kvreg: .reg files and key listings from the command line, as the drivers' self-
// registration needs them. Exit status 0 on success (silent); 1 when the command failed
// and 2 for a command line it does not take, each with a message on stderr.
//   kvreg import FILE
//   kvreg export KEY FILE
//   kvreg query KEY
#include "platform/registry/Registry.h"

#include <cstdio>
#include <string>

using namespace kv::registry;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kvreg import FILE | kvreg export KEY FILE | kvreg query KEY\n"
                         "exit status: 0 done, 1 failed, 2 usage error\n");
    return 2;
}

// Returns the exit status after printing, as usage() does, so that a caller can report and leave
// in one return statement.
int failed(const std::string& what, long rc)
{
    std::fprintf(stderr, "kvreg: %s (error %ld)\n", what.c_str(), rc);
    return 1;
}

std::string typeName(ValueType type)
{
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    }
    // A type outside the cases is shown by number, so type 11 prints as 0xb. The longest result,
    // 0x and eight digits, fits the buffer with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
    return buf;
}

// Chooses the form by type: strings as they are, a four-byte REG_DWORD in hex (255 gives 0xff),
// REG_MULTI_SZ joined with a visible \0 (a and b give a\0b), anything else as a byte dump. The
// typed getters read the value again by name, so key must be the one that value came from.
std::string dataText(const Key& key, const std::string& name, const Value& value)
{
    std::string text;
    char buf[16];
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        key.getString(name, text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        std::uint32_t v = 0;
        key.getDword(name, v);
        std::snprintf(buf, sizeof buf, "0x%x", v);
        text = buf;
    } else if (value.type == REG_MULTI_SZ) {
        std::vector<std::string> strings;
        key.getMultiString(name, strings);
        for (const std::string& s : strings)
            text += (text.empty() ? "" : "\\0") + s;
    } else {
        // Also reached by a REG_DWORD whose size is not four bytes. Every byte takes two digits: 1
        // and 2 give 0102.
        for (std::uint8_t b : value.data) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            text += buf;
        }
    }
    return text;
}

// Lists values and subkeys the way "reg query" does.
int query(const std::string& fullName)
{
    Hive hive;
    std::string path;
    if (!parseKeyName(fullName, hive, path))
        return failed("unknown root key in " + fullName, ERROR_BADKEY);
    Key key;
    if (const long rc = Key::open(hive, path, key))
        return failed("cannot open " + fullName, rc);
    std::string base = fullName;
    // Trailing backslashes go because the subkey lines below add their own separator.
    while (base.ends_with('\\'))
        base.pop_back();
    std::printf("\n%s\n", base.c_str());
    for (const std::string& name : key.valueNames()) {
        Value value;
        // A value that cannot be read, for instance one deleted since the names were listed, is
        // left out without failing the query.
        if (key.getValue(name, value) != ERROR_SUCCESS)
            continue;
        std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), typeName(value.type).c_str(),
                    dataText(key, name, value).c_str());
    }
    std::printf("\n");
    for (const std::string& sub : key.subKeyNames())
        std::printf("%s\\%s\n", base.c_str(), sub.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // The argument count is part of each match, so a known command with too few or too many
    // arguments ends at usage() and status 2.
    if (command == "import" && argc == 3) {
        std::string error;
        if (const long rc = importRegFile(argv[2], &error))
            return failed(std::string(argv[2]) + ": " + error, rc);
        return 0;
    }
    if (command == "export" && argc == 4) {
        Hive hive;
        std::string path;
        if (!parseKeyName(argv[2], hive, path))
            return failed(std::string("unknown root key in ") + argv[2], ERROR_BADKEY);
        if (const long rc = exportRegFile(hive, path, argv[3]))
            return failed(std::string("cannot export ") + argv[2] + " to " + argv[3], rc);
        return 0;
    }
    if (command == "query" && argc == 3)
        return query(argv[2]);
    return usage();
}
