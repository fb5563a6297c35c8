// The GObject holder over plain GObjects: no display is needed. Each object is watched with a weak
// reference, so a leaked reference shows as an object still alive and a reference given back twice
// as a second finalisation (or a count that drops below what the test holds).
#include "platform/host/gtk/g_ref.hpp"

#include <gtest/gtest.h>

namespace ovx::host::gtk {
namespace {

// A reference given back to an object already finalised is a GLib critical: it ends the run.
const GLogLevelFlags g_ref_test_fatal_levels =
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));

// A new plain GObject with a count of one, and how often it has been finalised.
struct Watched {
  GObject* object = nullptr;
  int finalised = 0;

  Watched() : object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
    g_object_weak_ref(object, &Watched::finalised_cb, this);
  }
  ~Watched() {
    if (finalised == 0) g_object_weak_unref(object, &Watched::finalised_cb, this);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // Valid only while the object lives.
  unsigned count() const { return g_atomic_int_get(&object->ref_count); }
  static void finalised_cb(gpointer self, GObject*) { ++static_cast<Watched*>(self)->finalised; }
};

TEST(GRef, AdoptTakesOverTheReferenceAndGivesItBackOnce) {
  Watched w;
  {
    GRef<GObject> held = GRef<GObject>::adopt(w.object);
    EXPECT_EQ(held.get(), w.object);
    EXPECT_EQ(w.count(), 1u);
  }
  EXPECT_EQ(w.finalised, 1);
}

TEST(GRef, RetainTakesAReferenceOfItsOwn) {
  Watched w;
  {
    GRef<GObject> held = GRef<GObject>::retain(w.object);
    EXPECT_EQ(w.count(), 2u);
  }
  EXPECT_EQ(w.count(), 1u);
  EXPECT_EQ(w.finalised, 0);
  g_object_unref(w.object);
  EXPECT_EQ(w.finalised, 1);
}

TEST(GRef, CopiesAndMovesKeepTheCountExact) {
  Watched w;
  {
    GRef<GObject> first = GRef<GObject>::adopt(w.object);
    GRef<GObject> copy = first;
    EXPECT_EQ(w.count(), 2u);
    GRef<GObject> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved.get(), w.object);
    EXPECT_EQ(w.count(), 2u);
    GRef<GObject> assigned;
    assigned = first;
    EXPECT_EQ(w.count(), 3u);
    assigned = assigned;  // a self-assignment neither takes nor gives back a reference
    EXPECT_EQ(w.count(), 3u);
    assigned = std::move(moved);  // drops the reference `assigned` held, keeps the moved one
    EXPECT_FALSE(moved);
    EXPECT_EQ(w.count(), 2u);
  }
  EXPECT_EQ(w.finalised, 1);
}

TEST(GRef, AssigningGivesBackWhatWasHeld) {
  Watched a;
  Watched b;
  GRef<GObject> held = GRef<GObject>::adopt(a.object);
  held = GRef<GObject>::adopt(b.object);
  EXPECT_EQ(a.finalised, 1);
  EXPECT_EQ(b.count(), 1u);
  held = GRef<GObject>();  // the holder's reset
  EXPECT_FALSE(held);
  EXPECT_EQ(b.finalised, 1);
}

TEST(GRef, AnEmptyHolderTouchesNothing) {
  GRef<GObject> empty;
  EXPECT_FALSE(empty);
  GRef<GObject> retained = GRef<GObject>::retain(nullptr);
  EXPECT_FALSE(retained);
  GRef<GObject> copy = retained;
  EXPECT_EQ(copy.get(), nullptr);
}

}  // namespace
}  // namespace ovx::host::gtk
