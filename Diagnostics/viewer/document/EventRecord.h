// One event of the viewer's cache: the fields of a log item, its chain of child items as
// one flat list of child records, and its extended parameters ordered by name.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/Variant.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer {

enum class ChainState : LONG {
    None = 0,          // the event has no chain
    HideChildren = 1,  // collapsed: the children are not in the cache
    ShowChildren = 2,  // expanded: the children follow the record in the cache
    Child = 3,         // a child row that is not the last of its chain
    LastChild = 4,     // the last child row of a chain
};

class CEventRecord {
public:
    // Reads the item and walks its chain (detaching each child item from its parent).
    explicit CEventRecord(IQVXDiagnosticLogItemEx* item);

    void SetExpanded(bool expanded) { chainState = expanded ? ChainState::ShowChildren : ChainState::HideChildren; }
    bool isChild() const { return chainState == ChainState::Child || chainState == ChainState::LastChild; }

    // False (nothing appended) without extended fields; else each name and its value as
    // text, in name order (a value that does not convert gives an empty text).
    bool GetExtendedFields(std::vector<std::u16string>& names, std::vector<std::u16string>& values) const;

    LONG severity = 0;
    LONG audience = 0;
    std::u16string message;
    std::u16string provider;
    std::u16string location;
    std::u16string userName;
    std::u16string userDescription;
    LONG verbosity = 0;
    DATE dateTime = 0;
    // Changed on the user-interface thread under the document's lock only.
    ChainState chainState = ChainState::None;
    std::vector<std::shared_ptr<CEventRecord>> children;
    // Ordered by UTF-16 code units, as std::u16string compares.
    std::map<std::u16string, kv::com::Variant> extendedFields;

private:
    struct FieldsOnly {};
    CEventRecord(IQVXDiagnosticLogItemEx* item, FieldsOnly);
    void readFields(IQVXDiagnosticLogItemEx* item);
};

using EventRecordPtr = std::shared_ptr<CEventRecord>;

}  // namespace kv::diagnostics::viewer
