// What the profile actions of the profiles section do once the dispatcher carries them out
// over a window of fakes.
#include <gtest/gtest.h>

#include <set>

#include "../browsing/harness.hpp"
#include "ui/dispatch.hpp"

namespace sf::test {
namespace {

using app::ui::Action;
using app::ui::ProfileAction;

class LockedStorage final : public domain::ProfileStorage {
public:
    explicit LockedStorage(std::set<std::string, std::less<>> locked) : locked_(std::move(locked)) {}
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view id) override {
        removed.emplace_back(id);
        return {};
    }
    bool is_in_use(std::string_view id) override { return locked_.contains(id); }
    std::vector<std::string> removed;

private:
    std::set<std::string, std::less<>> locked_;
};

TEST(ProfileActions, AProfileOpenInAWindowIsNotRemoved) {
    Harness h;
    const std::vector<domain::Profile> list = {{"default", "Default", 0}, {"work", "Work", 1}, {"play", "Play", 2}};
    auto storage = std::make_unique<LockedStorage>(std::set<std::string, std::less<>>{"work"});
    LockedStorage* folders = storage.get();
    h.state().profiles.emplace(
        domain::ProfileService::open(list, "default",
                                     std::make_unique<infrastructure::MemoryStore<std::vector<domain::Profile>>>(list),
                                     std::move(storage))
            .value());
    auto& view = h.state().chrome.panel_inputs.profiles;

    view.last_refresh = std::chrono::steady_clock::now();
    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"work"}}});
    ASSERT_TRUE(h.state().notice);
    EXPECT_EQ(h.state().notice->text, "this profile is open in a window: close it first");
    EXPECT_TRUE(h.state().notice->is_error);
    EXPECT_EQ(h.state().profiles->profiles(), list);
    EXPECT_TRUE(folders->removed.empty());
    // Every profile action has the section read the list and the marks again at once.
    EXPECT_FALSE(view.last_refresh);

    // This window's own profile counts as open too.
    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"default"}}});
    EXPECT_EQ(h.state().notice->text, "this profile is open in a window: close it first");

    h.apply(Action::Profile{ProfileAction{ProfileAction::Remove{"play"}}});
    EXPECT_EQ(h.state().profiles->profiles().size(), 2u);
    EXPECT_EQ(folders->removed, (std::vector<std::string>{"play"}));
}

}  // namespace
}  // namespace sf::test
