// The viewer's field table: the field groups that the log manager's display service
// describes, which of them are in use, the extended fields' attributes and display texts,
// and the image of the table in the control's persisted arrays. It lives on the control's
// user-interface thread.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/viewer/fields/FieldGroup.h"
#include "Diagnostics/viewer/fields/FieldTableImage.h"
#include "platform/com/ComPtr.h"
#include "platform/text/Lcid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::viewer {

// An extended parameter of an event by name (compared without case); nullopt when the
// event has none of that name.
using ParameterLookup = std::function<std::optional<std::u16string>(std::u16string_view name)>;

// Where the table reports what it finds wrong (the control's error log).
using ErrorSink = std::function<void(std::u16string_view text)>;

// The data type as the pages know it: "bool" -> "boolean", "enum" -> "enumeration", "date"
// and "time" -> "datetime", "long", "int" and "integer" -> "number" (without case); any
// other text as written.
std::u16string normaliseFieldType(std::u16string_view type);

// A map as the XML text that the filter pages read.
std::u16string WriteEnumMapXml(const EnumMap& map);

// The log manager's display interface, or null when either cannot be had.
kv::com::ComPtr<IQVXDiagnosticLogDisplay> OpenLogDisplay();

class FieldTable {
public:
    explicit FieldTable(ErrorSink logError = {}) : logError_(std::move(logError)) {}

    bool hasTable() const { return groups_.has_value(); }
    // Empty with no table.
    const std::vector<FieldGroup>& groups() const;
    std::size_t extendedFieldCount() const { return extendedCount_; }
    bool selectionChanged() const { return selectionChanged_; }

    // Builds the table from `display` (the user's locale `lcid`), or from the image when
    // the service gives no groups. Nothing changes without a display interface.
    void LoadFieldGroups(IQVXDiagnosticLogDisplay* display, kv::text::Lcid lcid);
    // Fills group `index` of the table from its definition.
    void ParseGroupDefinition(std::u16string_view definition, std::size_t index);

    // The first definition of `name` (case-sensitive); marks that field as shared.
    bool FindFieldDefinition(std::u16string_view name, std::u16string& displayName, std::u16string& columnName,
                             std::u16string& type, std::u16string& width);
    // "fieldname", "type", "width" or "columnname" (without case) of extended field k when
    // its group is selected; false when it is not or k is past the last.
    bool GetExtendedFieldAttribute(std::size_t k, std::u16string_view attribute, std::u16string& text) const;
    std::u16string GetEnumText(std::u16string_view fieldName, std::u16string_view value) const;
    // The display text of an extended field of an event: of column `column` (10 + k), or,
    // with `fieldName`, of that field.
    bool FormatFieldValue(const ParameterLookup& event, int column, std::u16string& text,
                          std::optional<std::u16string_view> fieldName = std::nullopt) const;

    // The persisted arrays: `_selectgroups` (the committed selection), `_persistgroupxml`
    // and `_persistenumxml` (the table's image). Null when absent.
    SAFEARRAY* selectGroups() const { return selectGroups_.get(); }
    SAFEARRAY* groupImage() const { return groupImage_.get(); }
    SAFEARRAY* enumImage() const { return enumImage_.get(); }
    // As a load of the persisted properties gives them; the table is not touched.
    void setPersistedArrays(SafeArrayPtr selectGroups, SafeArrayPtr groupImage, SafeArrayPtr enumImage);

    // Writes both images from the table.
    void BuildStateArrays();
    // Builds the table from the images (only with no table and a field-table image; else
    // S_FALSE). The images come from outside: E_INVALIDARG, with no table built and the
    // images kept, when readFieldTableImage refuses them.
    HRESULT ReadStateArrays();

    // `OptionsChanged` true: when there is a table and the selection changed, clears the
    // flag and replaces `_selectgroups` by the internal names of the selected groups (one
    // empty element when none is); false when there was nothing to commit.
    bool CommitSelection();
    // `OptionsChanged` false: the selection as `_selectgroups` holds it.
    void RevertSelection();

    // IDiagnosticsViewerSupport.
    HRESULT get_Groups(VARIANT* pVal) const;
    HRESULT put_SelectedGroups(VARIANT* newVal);
    HRESULT get_AttributeValue(ULONG dwId, BSTR bstrAttribute, BSTR* pVal) const;
    HRESULT get_ExtendedParameterCount(ULONG* pVal) const;
    HRESULT get_IsSelectedGroup(BSTR bstrColumn, VARIANT_BOOL* pVal, VARIANT_BOOL* pVal2) const;
    HRESULT GetFieldType(BSTR bstrFieldName, BSTR* bstrFieldType, BSTR* bstrEnumSchema) const;
    static HRESULT GetStandardEnum(BSTR bstrFieldName, BSTR* bstrSchema);

private:
    struct FieldRef {
        std::size_t group;
        std::size_t field;
    };
    std::optional<FieldRef> findField(std::u16string_view name) const;
    // Without case, and only a field that has a data type.
    std::optional<FieldRef> findFieldNoCase(std::u16string_view name) const;
    // Extended field k over the groups that are not the base group, selected or not.
    std::optional<FieldRef> extendedField(std::size_t k) const;
    static std::optional<std::u16string> attributeOf(const FieldGroup& group, std::size_t field,
                                                     std::u16string_view attribute);
    bool isCommittedGroup(std::u16string_view name) const;
    void createEmptyImages();
    void reportError(std::u16string_view text) const;

    ErrorSink logError_;
    std::optional<std::vector<FieldGroup>> groups_;
    std::size_t extendedCount_ = 0;
    bool selectionChanged_ = false;
    SafeArrayPtr selectGroups_;
    SafeArrayPtr groupImage_;
    SafeArrayPtr enumImage_;
};

}  // namespace kv::viewer
