/*
 * Opens one connection to a test source, has a table writer create the table over it, and then
 * sends both records and plain SQL through that connection, giving each outcome as a bool.
 */
#include "MessageTable.h"

#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/TableWriter.h"

namespace kv::odbc::testing {

struct MessageTable::Parts {
    // Declared before the writer that is built on it, so it is destroyed after the writer.
    Connection database;
    std::unique_ptr<ActOdbcTable> writer;
};

MessageTable::MessageTable(const TestSource& source) : parts_(std::make_unique<Parts>())
{
    parts_->database.Open(source.Connect());
    // A writer made far in the future: no record counts as newer than it.
    parts_->writer = std::make_unique<ActOdbcTable>(parts_->database, u"MessageLog", source.Connect(),
                                                    [] { return std::int64_t{4000000000}; });
    ready_ = parts_->writer->IsReady();
}

MessageTable::~MessageTable() = default;

bool MessageTable::Write(const ActivityRecord& record)
{
    return parts_->writer->WriteRecord(record) == kRunGoOn;
}

bool MessageTable::Execute(std::u16string_view sql)
{
    try {
        parts_->database.ExecuteDirect(sql);
        return true;
    } catch (const OdbcError&) {
        return false;
    }
}

}  // namespace kv::odbc::testing
