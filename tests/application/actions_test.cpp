// The user's commands as the core declares them: what each says about itself, and the
// window's refusal that follows from it.
#include "sf/application/actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sf::application {
namespace {

// Whether an action writes profile data has no default: traits that leave it out are no
// traits, so a new action cannot run in a private window by forgetting it.
template <typename Traits>
concept NamesOnly = requires { Traits{.name = "X"}; };
template <typename Traits>
concept NamesAndStatesProfileData = requires { Traits{.name = "X", .writes_profile_data = false}; };
static_assert(!NamesOnly<ActionTraits>);
static_assert(NamesAndStatesProfileData<ActionTraits>);

// An action is what it was made from, under that type's name: dispatch and logs find it by
// type, never by its place in the list.
template <typename T>
void expect_holds(T alternative, std::string_view name) {
    const Action action(alternative);
    const T* held = action.get<T>();
    ASSERT_NE(held, nullptr) << name;
    EXPECT_EQ(*held, alternative) << name;
    EXPECT_EQ(action.name(), name);
}

TEST(Actions, HoldTheirTypeUnderItsName) {
    expect_holds(Action::NewTab{}, "NewTab");
    expect_holds(Action::SubmitAddress{"x"}, "SubmitAddress");
    expect_holds(Action::ToggleBookmark{}, "ToggleBookmark");
    expect_holds(Action::CreateSyncGroup{}, "CreateSyncGroup");
    expect_holds(Action::RemoveUserScript{"x"}, "RemoveUserScript");
    expect_holds(Action::Profile{}, "Profile");
    expect_holds(Action::ToggleExtensionPopup{}, "ToggleExtensionPopup");
    EXPECT_EQ(Action(Action::NewTab{}).get<Action::CloseActiveTab>(), nullptr);
}

TEST(Actions, EveryNameIsDistinct) {
    std::vector<std::string_view> names;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (names.push_back(std::variant_alternative_t<I, Action::Variant>::traits.name), ...);
    }(std::make_index_sequence<Action::kCount>{});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(Actions, APrivateWindowRefusesWhatWritesProfileDataAndNothingElse) {
    struct Case {
        Action action;
        bool refused_when_private;
    };
    const std::vector<Case> cases = {
        {Action::ToggleBookmark{}, true},
        {Action::SyncNow{}, true},
        {Action::Profile{ProfileAction{ProfileAction::Rename{"a", "Work"}}}, true},
        {Action::NewTab{}, false},
        {Action::ClearHistory{}, false},
        {Action::SetBlockerEnabled{true}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused_in_private_window(c.action, true), c.refused_when_private) << c.action.name();
        EXPECT_FALSE(refused_in_private_window(c.action, false)) << c.action.name();
    }
}

}  // namespace
}  // namespace sf::application
