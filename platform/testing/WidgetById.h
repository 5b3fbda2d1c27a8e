// The tests' way to a dialog's control: by its template id, which each control carries as
// its objectName.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

namespace kv::testing {

// The child of `parent` with id `id` and type W; a test failure and null when none.
template <class W = QWidget>
W* widgetById(const QWidget& parent, const char* id)
{
    W* widget = parent.findChild<W*>(id);
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

}  // namespace kv::testing
