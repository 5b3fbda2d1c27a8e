// PersistedProperties: what the update control saves (its extent and its stock
// properties), whether it changed since it was last saved, and its stream form: a version
// word, the extent, then Appearance, BackColor, BackStyle, BorderStyle, FillColor, Font,
// ForeColor and ShowText, each as a VARIANT (type word and value; the font as its class
// and its own data).
#pragma once

#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComPtr.h"
#include "platform/com/StdFont.h"
#include "platform/com/Stream.h"

#include <cstdint>
#include <vector>

namespace kv::control {

// The extent of a control, in 0.01 mm (HIMETRIC).
struct ControlExtent {
    std::uint32_t cx = 5080;
    std::uint32_t cy = 5080;
    bool operator==(const ControlExtent&) const = default;
};

class PersistedProperties {
public:
    // The initial values of the control's properties.
    static constexpr VARIANT_BOOL kDefaultShowText = 1;
    static constexpr SHORT kDefaultAppearance = 1;
    static constexpr OLE_COLOR kDefaultBackColor = 0x00FFFFFF;
    static constexpr LONG kDefaultBackStyle = 1;
    static constexpr LONG kDefaultBorderStyle = 1;
    static constexpr OLE_COLOR kDefaultFillColor = 0x00C0C000;
    static constexpr OLE_COLOR kDefaultForeColor = 0;

    // The values, in their saved order.
    struct Values {
        ControlExtent extent;
        SHORT appearance = kDefaultAppearance;
        OLE_COLOR backColor = kDefaultBackColor;
        LONG backStyle = kDefaultBackStyle;
        LONG borderStyle = kDefaultBorderStyle;
        OLE_COLOR fillColor = kDefaultFillColor;
        kv::com::ComPtr<IFontDisp> font = newFont(defaultFont());
        OLE_COLOR foreColor = kDefaultForeColor;
        VARIANT_BOOL showText = kDefaultShowText;
    };

    Values& values() { return values_; }
    const Values& values() const { return values_; }

    bool dirty() const { return dirty_; }
    void markDirty() { dirty_ = true; }
    // A new extent; a change marks the properties as changed.
    void setExtent(ControlExtent extent);

    // The saved form, as Save writes it.
    std::vector<std::uint8_t> bytes() const;
    HRESULT Save(IStream* stream, bool clearDirty);
    // Reads everything before it takes anything, so that a bad stream changes nothing; a
    // newer version, another type or another font class is refused.
    HRESULT Load(IStream* stream);
    // The initial values, unchanged.
    void InitNew();

    // The font's description; the default font's when there is no font or the object does
    // not describe itself through IFont.
    kv::com::FontValues font() const;
    // Arial, 8 points, bold, character set 0.
    static kv::com::FontValues defaultFont();
    static kv::com::ComPtr<IFontDisp> newFont(kv::com::FontValues values);

private:
    Values values_;
    bool dirty_ = false;
};

}  // namespace kv::control
