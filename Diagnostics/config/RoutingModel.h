// What the general page shows and edits, without its widgets: the sixteen routing boxes
// (one per audience and severity) and the CE box over the selected adaptors, each clear,
// set or mixed, and how clicks change them and go back into the adaptors' settings.
#pragma once

#include "Diagnostics/config/AdaptorSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::diagnostics::config {

struct RoutingBox {
    int id;  // the control id
    std::uint32_t audience;
    std::uint32_t severity;
};

// clang-format off
// One row per severity (Error, Warning, Info, Audit), one column per audience (Zentrac, Dev, Eng, Op).
inline constexpr std::array<RoutingBox, 16> kRoutingBoxes{{
    {241, 1, 1}, {240, 2, 1}, {239, 4, 1}, {237, 8, 1},
    {243, 1, 2}, {242, 2, 2}, {246, 4, 2}, {238, 8, 2},
    {245, 1, 4}, {251, 2, 4}, {244, 4, 4}, {247, 8, 4},
    {252, 1, 8}, {250, 2, 8}, {249, 4, 8}, {248, 8, 8},
}};
// clang-format on
inline constexpr int kAllowCeBox = 232;
// At most this many selected adaptors are shown.
inline constexpr std::size_t kMaxSelected = 256;

enum BoxValue : int { kClear = 0, kSet = 1, kMixed = 2 };

struct BoxState {
    bool enabled = false;
    int value = kClear;
    bool cycles = false;  // came out mixed: clicks cycle clear, set, mixed
};

class RoutingModel {
public:
    // `adaptors` may be null (a page without adaptors); `ceInstalled` shows the CE box.
    RoutingModel(std::vector<AdaptorSettings>* adaptors, bool ceInstalled);

    std::size_t adaptorCount() const { return adaptors_ ? adaptors_->size() : 0; }
    bool ceInstalled() const { return ceInstalled_; }

    // A new selection (indices into the list): the boxes' values go into the previously
    // selected adaptors first, then the new ones are shown.
    void select(std::vector<std::size_t> selection);
    const std::vector<std::size_t>& selection() const { return selection_; }

    // The state of box `id` (one of kRoutingBoxes or kAllowCeBox).
    const BoxState& box(int id) const;
    // A click on box `id`: toggles, or cycles when it came out mixed.
    void click(int id);

    // The values of the boxes that are not mixed go into the selected adaptors.
    void readCheckBoxes();

private:
    void show();
    BoxState& state(int id);

    std::vector<AdaptorSettings>* adaptors_;
    bool ceInstalled_;
    std::vector<std::size_t> selection_;
    std::array<BoxState, kRoutingBoxes.size()> boxes_{};
    BoxState allowCe_{};
};

}  // namespace kv::diagnostics::config
