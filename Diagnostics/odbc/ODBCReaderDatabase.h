// The database of one reader: the translated filter and the query on the message table,
// whose rows it hands out as log items. Clones of a reader share it; the last one to go
// ends the snapshot and the connection.
#pragma once

#include "Diagnostics/odbc/ReaderFilter.h"
#include "Diagnostics/odbc/ReaderQuery.h"
#include "Diagnostics/odbc/Settings.h"
#include "platform/com/ComPtr.h"

#include <mutex>
#include <string>

namespace kv::odbc {

class ODBCReaderDatabase {
public:
    // Reads the caller's filter text; a refused text makes Open fail.
    void TranslateFilter(std::u16string_view text);

    // False, with nothing left open, for a refused filter or any database failure.
    bool Open(const AdaptorSettings& settings);
    // S_OK with the row as a log item, S_FALSE when the result has no such row, E_FAIL
    // when the row cannot be read or no log item can be made.
    HRESULT FetchItem(RowRef row, kv::com::ComPtr<IUnknown>& item);

private:
    ReaderFilter filter_;
    bool refused_ = false;
    std::mutex mutex_;
    ReaderQuery query_;
};

}  // namespace kv::odbc
