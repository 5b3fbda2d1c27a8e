// The message source as the viewer's ConnectionString holds it: the SourceControl text that
// the log manager reads, with the adaptor's class id and its reader settings.
#pragma once

#include <string>
#include <string_view>

namespace kv::diagnostics::viewer {

struct MessageSource {
    std::u16string clsid;     // curly-brace form; empty: none
    std::u16string specific;  // the AdaptorSpecific element's content, as XML
};

// The one-line SourceControl text; the settings are XML content and go in unchanged.
std::u16string sourceControlText(const MessageSource& source);

// The source that `text` names. A text that is not XML or names no class id gives the
// event-log adaptor without settings.
MessageSource readSourceControl(std::u16string_view text);

}  // namespace kv::diagnostics::viewer
