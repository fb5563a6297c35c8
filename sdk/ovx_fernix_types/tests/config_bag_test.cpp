/*
 * Exercises the layered configuration store and the type-erased boxes beneath it. Values are put
 * into a layer under their type, layers are pushed onto a bag, and loads then show which layer
 * decides, how list items from several layers combine, and what an unset hides. Address and
 * instance checks pin the memory rules: a stored value stays where it was built until it is
 * replaced or its owner goes. The later tests cover cloning, downcasting, printing, and boxes that
 * refer to a shared constant. The live count is static and spans the whole process, so a test that
 * uses it has to let its instances die before it ends.
 */
#include "sdk/ovx_fernix_types/config_bag.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_fernix_types/sensitive_string.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_types {
namespace {

// A value of the replacing kind, since it does not set store_append. type_name matters when the
// value is unset: with no object left to print, the diagnostic text shows this name instead.
struct Region {
  static constexpr std::string_view type_name = "ovx_types::region::Region";
  std::string name;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Region").value(name).finish(); }
};

// store_append turns the stored form into a list: append adds to it, and load_list walks it across
// layers. Reading the item from a single layer therefore gives a list with a size, not one Mark.
struct Mark {
  static constexpr bool store_append = true;
  static constexpr std::string_view type_name = "test::Mark";
  char c;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write(std::string_view(&c, 1)); }
};

// Counts live instances, so a test can see when a replaced value is destroyed.
struct Counted {
  static inline int live = 0;
  int v;
  // Each constructor adds one, the move included, because a moved-from object still runs its
  // destructor. For put(Counted(1)) the temporary and the stored value both count, and once the
  // temporary dies the count is 1.
  explicit Counted(int v) : v(v) { ++live; }
  Counted(const Counted& o) : v(o.v) { ++live; }
  Counted(Counted&& o) noexcept : v(o.v) { ++live; }
  ~Counted() { --live; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Counted").value(v).finish(); }
};

Layer layer_with(std::string name, std::string region) {
  Layer l(std::move(name));
  l.put(Region{std::move(region)});
  return l;
}

TEST(ConfigBag, NewestLayerDecidesAndUnsetHides) {
  {
    ConfigBag bag;
    bag.push_layer(layer_with("old", "eu"));
    // The unset goes into the bag's own top layer, which is newer than any pushed layer, so it
    // hides "eu" and the load gives null.
    bag.top_layer_mut().unset<Region>();
    EXPECT_EQ(bag.load<Region>(), nullptr);
  }
  {
    ConfigBag bag;
    Layer unset("old");
    // The reverse order: the unset sits in the older layer, so the value in the newer one is found
    // first and the unset has no effect.
    unset.unset<Region>();
    bag.push_layer(std::move(unset));
    bag.push_layer(layer_with("new", "us"));
    ASSERT_NE(bag.load<Region>(), nullptr);
    EXPECT_EQ(bag.load<Region>()->name, "us");
  }
  {
    ConfigBag bag;
    // A layer without an entry for the type decides nothing. When no layer has one, a plain load
    // gives null and a list load gives an empty range.
    bag.push_layer(Layer("empty"));
    EXPECT_EQ(bag.load<Region>(), nullptr);
    EXPECT_TRUE(bag.load_list<Mark>().empty());
  }
}

TEST(ConfigBag, PutReplacesAndDestroysAtOnce) {
  Layer l("l");
  l.put(Counted(1));
  EXPECT_EQ(Counted::live, 1);
  l.put(Counted(2));
  // If the layer kept the replaced value until its own end, this count would be 2.
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(l.get<Counted>()->value()->v, 2);
}

// Values of distinct types, enough of them to take more than one arena chunk.
template <int N>
struct Filler {
  // N serves to make each instantiation a type of its own, so every put adds an item instead of
  // replacing the previous one. Twelve of them at 300 bytes need at least 3600 bytes.
  std::array<char, 300> bytes{};
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("Filler"); }
};
template <int... N>
void put_fillers(Layer& l, std::integer_sequence<int, N...>) {
  (l.put(Filler<N>{}), ...);
}

// Aligned beyond what ordinary types ask for, so the address check below fails if the layer places
// values by size alone.
struct alignas(64) Wide {
  int v = 7;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("Wide"); }
};

TEST(ConfigBag, ValuesKeepTheirAddressesAsALayerGrowsAndMoves) {
  Layer l("l");
  l.put(Region{"first"});
  l.put(Counted(1));
  l.put(Wide{});
  // These pointers are taken before the layer grows, and the later checks compare addresses, not
  // contents. A layer that relocated its values while growing would leave them dangling.
  const Region* first = l.get<Region>()->value();
  const Wide* wide = l.get<Wide>()->value();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % alignof(Wide), 0u);
  put_fillers(l, std::make_integer_sequence<int, 12>());
  EXPECT_EQ(l.get<Region>()->value(), first);

  // Moving a layer hands over the memory its values live in, so the pointer taken from the old
  // layer is still good through the new owner.
  Layer moved = std::move(l);
  EXPECT_EQ(moved.get<Region>()->value(), first);
  EXPECT_EQ(first->name, "first");
  // Assigning over a layer destroys its old values before their room goes.
  Layer target("target");
  target.put(Counted(2));
  // One instance came along with the moved layer (v is 1) and one belongs to target (v is 2). The
  // assignment below must destroy the second, leaving a count of 1.
  EXPECT_EQ(Counted::live, 2);
  target = std::move(moved);
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(target.get<Counted>()->value()->v, 1);

  ConfigBag bag;
  bag.push_layer(std::move(target));
  EXPECT_EQ(bag.load<Region>(), first);
  EXPECT_EQ(bag.load<Wide>(), wide);
  // Read through the pointer before the bag is replaced: the next line destroys the layers, and
  // both saved pointers dangle from then on.
  EXPECT_EQ(wide->v, 7);
  bag = ConfigBag();
  EXPECT_EQ(Counted::live, 0);
}

// Joins the marks in the order the bag yields them, so an expected string reads newest first.
std::string listed(const ConfigBag& bag) {
  std::string out;
  for (const Mark* m : bag.load_list<Mark>()) out += m->c;
  return out;
}

TEST(ConfigBag, ListsNewestFirstAndClearHidesOlder) {
  ConfigBag bag;
  Layer older("older");
  // Order is reversed inside a layer as well as between layers: a and b here, then c and d in the
  // newer layer, come out as "dcba".
  older.append(Mark{'a'}).append(Mark{'b'});
  bag.push_layer(std::move(older));
  Layer newer("newer");
  newer.append(Mark{'c'}).append(Mark{'d'});
  bag.push_layer(std::move(newer));
  EXPECT_EQ(listed(bag), "dcba");

  ConfigBag three;
  Layer oldest("oldest");
  oldest.append(Mark{'a'});
  three.push_layer(std::move(oldest));
  Layer middle("middle");
  // The clear records an unset in the middle layer, so the walk stops there and 'a' stays hidden.
  // 'z' above it and 't' in the top layer still show.
  middle.clear<Mark>();
  three.push_layer(std::move(middle));
  Layer newest("newest");
  newest.append(Mark{'z'});
  three.push_layer(std::move(newest));
  three.top_layer_mut().append(Mark{'t'});
  EXPECT_EQ(listed(three), "tz");

  // Appending after a clear in the same layer replaces the unset by a one-item list, so that
  // layer shows only the new item and older layers count again.
  Layer cleared("cleared");
  cleared.append(Mark{'x'}).clear<Mark>().append(Mark{'y'});
  ASSERT_EQ(cleared.get<Mark>()->value()->size(), 1u);
  ConfigBag one;
  one.push_layer(std::move(Layer("base").append(Mark{'q'})));
  one.push_layer(std::move(cleared));
  EXPECT_EQ(listed(one), "yq");
}

TEST(ConfigBag, GetMutCopiesTheOldestSetValue) {
  ConfigBag bag;
  bag.push_layer(layer_with("first", "one"));
  bag.push_layer(layer_with("second", "two"));
  // The top layer holds no Region yet, so get_mut first copies one into it. The copy comes from
  // the oldest layer ("one"), although a plain load at this point would give "two".
  Region* r = bag.get_mut<Region>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name, "one");
  r->name = "changed";
  EXPECT_EQ(bag.load<Region>()->name, "changed");
  // The first frozen layer is the first one pushed. Its value keeps its text, which shows that the
  // edit went to a copy.
  EXPECT_EQ(bag.frozen_layers()[0]->get<Region>()->value()->name, "one");

  ConfigBag unset;
  unset.push_layer(layer_with("first", "one"));
  unset.top_layer_mut().unset<Region>();
  // An unset in the top layer counts as a decision, so get_mut gives null and does not fetch "one"
  // from below.
  EXPECT_EQ(unset.get_mut<Region>(), nullptr);
}

TEST(ConfigBag, DiagnosticTexts) {
  EXPECT_EQ(diagnostic_text(Layer("empty")), "Layer { name: \"empty\", items: [] }");
  Layer l("one");
  l.put(Region{"eu"});
  EXPECT_EQ(diagnostic_text(l), "Layer { name: \"one\", items: [TypeErasedBox[!Clone]:Set(Region(\"eu\"))] }");
  Layer u("u");
  u.unset<Region>();
  // freeze consumes the layer, hence the std::move. The item prints type_name because an unset has
  // no value to print.
  EXPECT_EQ(diagnostic_text(std::move(u).freeze()),
            "FrozenLayer(Layer { name: \"u\", items: [TypeErasedBox[!Clone]:ExplicitlyUnset(\"ovx_types::region::Region\")] })");
}

TEST(CloneableLayer, CopiesAreIndependent) {
  CloneableLayer l("client");
  l.put(Region{"eu"});
  CloneableLayer copy = l.clone();
  copy.put(Region{"us"});
  EXPECT_EQ(l.get<Region>()->value()->name, "eu");
  EXPECT_EQ(copy.get<Region>()->value()->name, "us");
}

TEST(TypeErasedBox, CloneDowncastAndText) {
  TypeErasedBox plain = erase_value(std::string("x"));
  EXPECT_EQ(diagnostic_text(plain), "TypeErasedBox[!Clone]:\"x\"");
  // erase_value makes a box that cannot be cloned, even though a std::string could be copied.
  // Cloning has to be asked for with erase_value_cloneable.
  EXPECT_FALSE(plain.try_clone());
  TypeErasedBox cloneable = erase_value_cloneable(std::string("x"));
  EXPECT_EQ(diagnostic_text(cloneable), "TypeErasedBox[Clone]:\"x\"");
  auto copy = cloneable.try_clone();
  ASSERT_TRUE(copy);
  // Cloning the clone checks that the ability to clone is carried over along with the value.
  auto copy_of_copy = copy->try_clone();
  ASSERT_TRUE(copy_of_copy);
  EXPECT_EQ(*copy_of_copy->downcast_ref<std::string>(), "x");

  // A metadata answer travels boxed without its content ever printing.
  TypeErasedBox answer = erase_value(SensitiveString("{\"SecretAccessKey\":\"s3cr3t\"}"));
  EXPECT_EQ(diagnostic_text(answer), "TypeErasedBox[!Clone]:SensitiveString(\"** redacted **\")");
  auto taken = downcast_erased<SensitiveString>(std::move(answer));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->reveal(), "{\"SecretAccessKey\":\"s3cr3t\"}");

  TypeErasedBox small = erase_value(int32_t{5});
  // A downcast matches the exact type and does not convert, so a 32-bit 5 is not readable as a
  // 64-bit integer.
  EXPECT_EQ(small.downcast_ref<int64_t>(), nullptr);
  auto wrong = downcast_erased<int64_t>(std::move(small));
  ASSERT_FALSE(wrong);
  // A failed downcast hands the box back as its error, so the value is not lost and can be taken
  // out under its real type.
  auto right = downcast_erased<int32_t>(std::move(wrong.error()));
  ASSERT_TRUE(right);
  EXPECT_EQ(*right, 5);
}

// A box that refers to a constant reads it in place; every way of getting a value it may change
// (mutable access, taking the value out, a clone) works on a copy, and the constant stays as it was.
TEST(TypeErasedBox, ABoxReferringToAConstantNeverChangesIt) {
  // Static, because a referring box reads the constant in place and the constant has to outlive
  // every such box.
  static const TypeErasedBox::Constant<std::string> constant(std::string("the same for everyone"));
  TypeErasedBox box = TypeErasedBox::refer_to(constant);
  const std::string* shared = box.downcast_ref<std::string>();
  ASSERT_TRUE(shared);
  EXPECT_EQ(TypeErasedBox::refer_to(constant).downcast_ref<std::string>(), shared);
  EXPECT_EQ(diagnostic_text(box), "TypeErasedBox[Clone]:\"the same for everyone\"");
  EXPECT_EQ(box.downcast_ref<int>(), nullptr);

  auto copy = box.try_clone();
  ASSERT_TRUE(copy);
  copy->downcast_mut<std::string>()->append(", changed in a clone");
  TypeErasedBox moved = std::move(box);
  // Moving the box moves the reference and makes no copy. The switch to a private copy happens at
  // the mutable access below, which is why the address changes there.
  ASSERT_EQ(moved.downcast_ref<std::string>(), shared);
  std::string* own = moved.downcast_mut<std::string>();
  ASSERT_TRUE(own);
  EXPECT_NE(own, shared);
  own->append(", changed in the box");
  auto taken = downcast_erased<std::string>(TypeErasedBox::refer_to(constant));
  ASSERT_TRUE(taken);
  taken->append(", taken out");

  EXPECT_EQ(*shared, "the same for everyone");
  EXPECT_EQ(*moved.downcast_ref<std::string>(), "the same for everyone, changed in the box");
  EXPECT_EQ(*copy->downcast_ref<std::string>(), "the same for everyone, changed in a clone");
  EXPECT_EQ(*taken, "the same for everyone, taken out");
}

TEST(TypeErasedError, ActsAsTheWrappedError) {
  TypeErasedError e(DateTimeFormatError("x"));
  EXPECT_EQ(e.to_string(), "date-time cannot be formatted since it is out of range: x");
  EXPECT_NE(e.downcast_ref<DateTimeFormatError>(), nullptr);
  // Downcasting looks for the exact wrapped type, so another date-time error type gives null.
  EXPECT_EQ(e.downcast_ref<DateTimeParseError>(), nullptr);
  EXPECT_EQ(diagnostic_text(e), "TypeErasedError:DateTimeFormatError { kind: OutOfRange(\"x\") }");
}

}  // namespace
}  // namespace ovx_fernix_types
