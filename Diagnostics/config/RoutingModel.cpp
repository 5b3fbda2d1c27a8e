/*
 * Keeps the boxes of the general page in step with the settings of the selected adaptors. show()
 * folds the adaptors' masks into one state per box, click() changes that state alone, and
 * readCheckBoxes() writes it back into the adaptors. select() runs the write-back before it
 * replaces the selection, so clicks reach the adaptors that were shown at the time. After the last
 * click, the caller has to run readCheckBoxes() itself or select again.
 */
#include "Diagnostics/config/RoutingModel.h"

#include <algorithm>
#include <stdexcept>

namespace kv::diagnostics::config {

namespace {

std::size_t audienceIndex(std::uint32_t audience)
{
    return static_cast<std::size_t>(std::find(kAudiences.begin(), kAudiences.end(), audience) - kAudiences.begin());
}

std::size_t boxIndex(int id)
{
    const auto it =
        std::find_if(kRoutingBoxes.begin(), kRoutingBoxes.end(), [id](const RoutingBox& b) { return b.id == id; });
    // An unknown id throws, so it cannot index past the end of boxes_.
    if (it == kRoutingBoxes.end())
        throw std::out_of_range("no routing box " + std::to_string(id));
    return static_cast<std::size_t>(it - kRoutingBoxes.begin());
}

}  // namespace

RoutingModel::RoutingModel(std::vector<AdaptorSettings>* adaptors, bool ceInstalled)
    : adaptors_(adaptors), ceInstalled_(ceInstalled)
{
}

const BoxState& RoutingModel::box(int id) const
{
    // The cast lets the const getter share the lookup in state(), which changes nothing itself.
    return const_cast<RoutingModel*>(this)->state(id);
}

BoxState& RoutingModel::state(int id)
{
    return id == kAllowCeBox ? allowCe_ : boxes_[boxIndex(id)];
}

void RoutingModel::select(std::vector<std::size_t> selection)
{
    readCheckBoxes();
    // With a null adaptor list the count is 0, so the selection ends up empty and the loops over
    // it never touch adaptors_.
    std::erase_if(selection, [this](std::size_t i) { return i >= adaptorCount(); });
    if (selection.size() > kMaxSelected)
        selection.resize(kMaxSelected);
    selection_ = std::move(selection);
    show();
}

void RoutingModel::show()
{
    const bool any = !selection_.empty();
    for (std::size_t b = 0; b < kRoutingBoxes.size(); ++b) {
        const RoutingBox& box = kRoutingBoxes[b];
        BoxState shown;
        bool first = true;
        for (const std::size_t i : selection_) {
            const AdaptorSettings& a = (*adaptors_)[i];
            // Adaptors that do not support this audience and severity have no say in the box. If
            // none does, first stays true and the box is disabled.
            if (!(a.supportedAudiences & box.audience) || !(a.supportedSeverities & box.severity))
                continue;
            const int value = (a.routed[audienceIndex(box.audience)] & box.severity) ? kSet : kClear;
            if (first)
                shown.value = value;
            else if (value != shown.value)
                shown.value = kMixed;
            first = false;
        }
        shown.enabled = !first;
        shown.cycles = shown.value == kMixed;
        boxes_[b] = shown;
    }
    allowCe_ = {};
    if (ceInstalled_ && any) {
        allowCe_.enabled = true;
        const std::uint32_t firstValue = (*adaptors_)[selection_.front()].allowCE;
        const bool differ = std::any_of(selection_.begin(), selection_.end(),
                                        [&](std::size_t i) { return (*adaptors_)[i].allowCE != firstValue; });
        allowCe_.value = differ ? kMixed : firstValue ? kSet : kClear;
        allowCe_.cycles = differ;
    }
}

void RoutingModel::click(int id)
{
    BoxState& s = state(id);
    if (!s.enabled)
        return;
    // A box that came out mixed goes 2, 0, 1, 2, so the user can get back to leaving the adaptors
    // as they are. cycles is not touched here, so this holds until the next show().
    s.value = s.cycles ? (s.value + 1) % 3 : (s.value == kSet ? kClear : kSet);
}

void RoutingModel::readCheckBoxes()
{
    for (const std::size_t i : selection_) {
        AdaptorSettings& a = (*adaptors_)[i];
        std::array<std::uint32_t, 4> masks = a.routed;
        for (std::size_t b = 0; b < kRoutingBoxes.size(); ++b) {
            const RoutingBox& box = kRoutingBoxes[b];
            // A disabled box stands for nothing the adaptor supports; a mixed one keeps each value.
            if (!boxes_[b].enabled || boxes_[b].value == kMixed)
                continue;
            std::uint32_t& mask = masks[audienceIndex(box.audience)];
            // Just this box's bit changes: clearing severity 2 in mask 3 leaves 1.
            mask = boxes_[b].value == kSet ? mask | box.severity : mask & ~box.severity;
        }
        a.setSeverities(masks);
        if (ceInstalled_ && allowCe_.enabled && allowCe_.value != kMixed)
            a.allowCE = allowCe_.value == kSet ? 1 : 0;
    }
}

}  // namespace kv::diagnostics::config
