// SPDX-License-Identifier: MIT
#include "capture/gsthandle.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace vantrel::capture;

namespace {

int refs(GstElement* e) { return int(GST_OBJECT_REFCOUNT_VALUE(e)); }
int refs(GstCaps* c) { return GST_MINI_OBJECT_REFCOUNT_VALUE(c); }

// p carries two references: the test's own, which it keeps to look at p, and one for take().
// take() keeps the reference it is given, addRef() and a copy add one, a move adds none, and
// every handle gives back what it holds.
template <typename T>
void countsReferences(T* p) {
    ASSERT_EQ(refs(p), 2);
    {
        GstHandle<T> owner = take(p);
        EXPECT_EQ(refs(p), 2);
        GstHandle<T> borrowed = addRef(p);
        GstHandle<T> copy = borrowed;
        EXPECT_EQ(refs(p), 4);
        GstHandle<T> moved = std::move(copy);
        EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): what a move leaves is checked
        EXPECT_EQ(refs(p), 4);
        moved = owner;  // gives back the reference it held, adds one for owner's
        EXPECT_EQ(refs(p), 4);
        moved.reset();
        borrowed.reset();
        EXPECT_EQ(refs(p), 2);
    }
    EXPECT_EQ(refs(p), 1);
}

}  // namespace

TEST(GstHandle, ObjectsAndMiniObjectsCountTheirReferences) {
    gst_init(nullptr, nullptr);
    auto* element = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("tee", nullptr)));
    countsReferences(GST_ELEMENT(gst_object_ref(element)));
    gst_object_unref(element);

    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    countsReferences(gst_caps_ref(caps));
    gst_caps_unref(caps);
}

TEST(GstHandle, OnlyReferenceCountedKindsCopy) {
    static_assert(std::is_copy_constructible_v<GstHandle<GstDevice>>);
    static_assert(std::is_copy_constructible_v<GstHandle<GstSample>>);
    static_assert(!std::is_copy_constructible_v<GstHandle<gchar>>);
    static_assert(!std::is_copy_constructible_v<GstHandle<GstStructure>>);
    static_assert(!std::is_copy_constructible_v<GstHandle<GError>>);
    static_assert(!std::is_copy_constructible_v<GstHandle<GstVideoConverter>>);
    GstHandle<gchar> text = take(g_strdup("text"));
    GstHandle<gchar> moved = std::move(text);
    EXPECT_FALSE(text);  // NOLINT(bugprone-use-after-move): what a move leaves is checked
    EXPECT_STREQ(moved.get(), "text");
}
