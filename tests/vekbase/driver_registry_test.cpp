#include "vekbase/driver_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver.h"
#include "host/interface_factory.h"

namespace vek {
namespace {

// A driver that only knows which factory made it and counts the live ones.
class TaggedDriver final : public IDriver {
 public:
  // Counting in the constructor and destructor catches a driver that is leaked on any path,
  // including one dropped because a later factory failed.
  explicit TaggedDriver(int made_by) : tag(made_by) { ++alive; }
  ~TaggedDriver() override { --alive; }
  Result<> Shutdown() override { return {}; }
  IXenosControl* GetXenosControl() override { return nullptr; }
  Result<> Start(const PresentationSurface&) override { return {}; }
  Result<> InitializeDisplay(const DisplayMode&, IGuestMemory*, std::uint32_t,
                             std::uint32_t) override {
    return {};
  }
  void ReleaseDisplay(std::uint32_t) override {}
  VblankInfo WaitForVblank(std::uint32_t) override { return {}; }
  Result<> ApplyRequest(std::uint32_t, std::uint32_t) override { return {}; }
  bool HasFrame() override { return false; }
  Result<> Present() override { return {}; }

  const int tag;
  static inline int alive = 0;
};

// Has no content because only its address matters: the factories compare it with the one the test
// passed in.
class Context final : public IDriverContext {};

// Offers at most one registry, under the name and version the registry declares.
class OneServiceFactory final : public IInterfaceFactory {
 public:
  explicit OneServiceFactory(DriverRegistry* registry) : registry_(registry) {}
  IInterface* QueryInterface(std::string_view name, std::uint32_t version) override {
    // Both the name and the version must match exactly. A null registry takes the same exit, which
    // is how a host without the service is played.
    if (registry_ == nullptr || name != "vek::DriverRegistry" || version != 1) return nullptr;
    return registry_;
  }

 private:
  DriverRegistry* registry_;
};

// A factory that makes a TaggedDriver and checks that it was handed the caller's context.
DriverRegistry::Factory Making(int tag, const IDriverContext* expected_context) {
  // The return type is spelled out so that the unique_ptr to TaggedDriver converts to the Result
  // of IDriver that a Factory must return.
  return [tag, expected_context](IDriverContext& context) -> Result<std::unique_ptr<IDriver>> {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot be used in a
    // lambda that returns one.
    EXPECT_EQ(&context, expected_context);
    return std::make_unique<TaggedDriver>(tag);
  };
}

std::vector<int> Tags(const DriverList& drivers) {
  std::vector<int> tags;
  // The cast is unchecked, so the list may hold only non-null TaggedDrivers.
  for (const auto& driver : drivers) tags.push_back(static_cast<const TaggedDriver&>(*driver).tag);
  return tags;
}

TEST(SelectDriversTest, WithoutARegistryNothingIsSelected) {
  OneServiceFactory factory(nullptr);
  Context context;
  const Result<DriverList> drivers =
      SelectDrivers(factory, DriverType::kGraphics, "vulkan", context);
  // A missing registry counts as success with an empty list, not as an error.
  ASSERT_TRUE(drivers.has_value());
  EXPECT_TRUE(drivers->empty());
}

TEST(SelectDriversTest, MakesOneDriverPerFactoryOfExactlyThatTypeAndNameInOrder) {
  Context context;
  DriverRegistry registry;
  registry.Add(DriverType::kGraphics, "vulkan", Making(1, &context));
  registry.Add(DriverType::kGraphics, "d3d12", Making(2, &context));
  registry.Add(DriverType::kGraphics, "vulkan", Making(3, &context));
  registry.Add(DriverType::kGraphics, "Vulkan", Making(4, &context));
  registry.Add(DriverType::kGraphics, "vulkan2", Making(5, &context));
  // The same name under another type value: tag 6 must not turn up in any case below.
  registry.Add(static_cast<DriverType>(7), "vulkan", Making(6, &context));
  OneServiceFactory factory(&registry);

  // "vulkan" must give 1 and 3, skipping the 2 registered between them. The others rule out
  // matching by case, by prefix ("vulk") and by trimming ("vulkan " with a space).
  const struct {
    std::string_view name;
    std::vector<int> tags;
  } cases[] = {
      {"vulkan", {1, 3}}, {"d3d12", {2}}, {"Vulkan", {4}}, {"null", {}},
      {"", {}},           {"vulk", {}},   {"vulkan ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DriverList> drivers =
        SelectDrivers(factory, DriverType::kGraphics, c.name, context);
    ASSERT_TRUE(drivers.has_value());
    EXPECT_EQ(Tags(*drivers), c.tags);
  }
  // Each list died with its loop turn, and the registry keeps factories rather than drivers, so
  // nothing may be left alive.
  EXPECT_EQ(TaggedDriver::alive, 0);
}

TEST(SelectDriversTest, AFactoryErrorComesBackUnchangedAndEndsTheCall) {
  Context context;
  DriverRegistry registry;
  int later_calls = 0;
  registry.Add(DriverType::kGraphics, "vulkan", Making(1, &context));
  registry.Add(DriverType::kGraphics, "vulkan",
               [](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                 return MakeError(3, "no Vulkan device", -7);
               });
  registry.Add(DriverType::kGraphics, "vulkan",
               [&later_calls](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                 ++later_calls;
                 return std::make_unique<TaggedDriver>(3);
               });
  OneServiceFactory factory(&registry);

  const Result<DriverList> drivers =
      SelectDrivers(factory, DriverType::kGraphics, "vulkan", context);
  ASSERT_FALSE(drivers.has_value());
  EXPECT_EQ(drivers.error(), (Error{3, "no Vulkan device", -7}));
  EXPECT_EQ(later_calls, 0);
  EXPECT_EQ(TaggedDriver::alive, 0);  // the driver made before the error is gone
}

TEST(SelectDriversTest, AFactoryThatGivesNoDriverAddsNothing) {
  Context context;
  DriverRegistry registry;
  // Two ways to give no driver, a successful null pointer and a default-made Factory. Tag 2 behind
  // them shows that neither ends the call.
  registry.Add(DriverType::kGraphics, "null",
               [](IDriverContext&) -> Result<std::unique_ptr<IDriver>> { return nullptr; });
  registry.Add(DriverType::kGraphics, "null", DriverRegistry::Factory{});
  registry.Add(DriverType::kGraphics, "null", Making(2, &context));
  OneServiceFactory factory(&registry);

  const Result<DriverList> drivers = SelectDrivers(factory, DriverType::kGraphics, "null", context);
  ASSERT_TRUE(drivers.has_value());
  EXPECT_EQ(Tags(*drivers), std::vector<int>{2});
}

TEST(SelectDriversTest, AFactoryMayAddFactoriesWhileItRuns) {
  Context context;
  DriverRegistry registry;
  registry.Add(DriverType::kGraphics, "any",
               [&registry, &context](IDriverContext&) -> Result<std::unique_ptr<IDriver>> {
                 // Grows the registry while SelectDrivers is going through it. The new factory
                 // must wait for a later call, otherwise the tags would be 1 and 2.
                 registry.Add(DriverType::kGraphics, "any", Making(2, &context));
                 return std::make_unique<TaggedDriver>(1);
               });
  OneServiceFactory factory(&registry);

  Result<DriverList> drivers = SelectDrivers(factory, DriverType::kGraphics, "any", context);
  ASSERT_TRUE(drivers.has_value());
  EXPECT_EQ(Tags(*drivers), std::vector<int>{1});
}

}  // namespace
}  // namespace vek
