// The records that the table refused (a value too long for its column, a rule of the
// table), kept beside the buffer files in the same layout so that none is lost: appended
// to REJECTED.DAT, and exported again from RESEND.DAT, the name under which the user hands
// them back once the table takes them. Neither name is one of the buffer files' family, so
// neither the writer nor the export's reading of the buffer files takes them.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"

#include <filesystem>
#include <functional>

namespace kv::odbc {

class RejectBuffer {
public:
    static constexpr const char* kRejectedName = "REJECTED.DAT";
    static constexpr const char* kResendName = "RESEND.DAT";

    // What became of a record handed back.
    struct Sent {
        bool taken;  // written, or refused and kept again: not to be sent once more
        bool goOn;   // false: the run ends here
    };
    using Sender = std::function<Sent(const ActivityRecord&)>;

    explicit RejectBuffer(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Appends the record to REJECTED.DAT, made when missing; false when it is not kept.
    bool Keep(const ActivityRecord& record);
    // Sends the records of RESEND.DAT in order until one is not taken or the run ends;
    // the file then keeps only those not taken, and goes when none is left. False when the
    // run is to end.
    bool Resend(const Sender& send);

private:
    std::filesystem::path folder_;
};

}  // namespace kv::odbc
