// Test helper: one export process. Exports every buffered record of the machine root into
// the table of a data source, as the export thread's transaction does, and exits with 0
// once it has caught up.
// Usage: odbc_export_child <data source> <table>
#include "Diagnostics/odbc/Connections.h"
#include "platform/text/Utf.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace kv::odbc;
    if (argc != 3) {
        std::fprintf(stderr, "usage: odbc_export_child <data source> <table>\n");
        return 2;
    }
    EXPConnect connection(kv::text::utf8ToUtf16(argv[1]), u"kv", u"", 0, {});
    if (!connection.Connect())
        return 3;
    if (!connection.AddTransaction(kv::text::utf8ToUtf16(argv[2]), 1, 0))
        return 4;
    for (;;) {
        const int r = connection.RunTransactionOfKind(1, 20);
        if (r == kRunCaughtUp)
            return 0;
        if (r != kRunGoOn)
            return 5;
    }
}
