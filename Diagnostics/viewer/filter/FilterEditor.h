// The editors of one filter condition's clause, one per type word of a field ("String",
// "number", "boolean", "audience", "severity", "datetime", "provider", "enumeration"):
// each opens a modal "Filter Wizard" dialog on a clause and turns a clause into the
// readable clause of the Filter page's list. The clause texts themselves are made and read
// by ClauseForms.h, without widgets.
#pragma once

#include "platform/ui/DialogPrompter.h"
#include "platform/ui/PromptService.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace kv::diagnostics::viewer {

// What an editor runs its dialog with: the dialog side of the prompt service, the boxes,
// the parent window, and the clock whose moment a new date condition starts at.
struct EditorContext {
    kv::ui::DialogPrompter& dialogs;
    kv::ui::PromptService& prompts;
    QWidget* parent = nullptr;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The condition an editor works on.
struct EditorRequest {
    std::u16string fieldName;
    std::u16string displayName;  // the column title, used in the dialog's prompt
    std::u16string clause;
    std::u16string enumSchema;   // the EnumMap XML of an enumeration field
};

class FilterEditor {
public:
    virtual ~FilterEditor() = default;
    // The type word the editor serves.
    virtual std::u16string_view TypeWord() const = 0;
    // The dialog's template id, also its objectName.
    virtual const char* DialogId() const = 0;
    // Runs the dialog modally; the new clause when the user confirmed one.
    virtual std::optional<std::u16string> Edit(const EditorRequest& request, EditorContext& context) const = 0;
    // The clause as the Filter page's list shows it.
    virtual std::u16string DisplayClause(const EditorRequest& request) const = 0;
};

// The editor of a type word, compared without case; the String editor for any word that
// names no editor.
std::unique_ptr<FilterEditor> EditorFor(std::u16string_view typeWord);

}  // namespace kv::diagnostics::viewer
